/*
 * Checks how the server's answer to a resumed download is judged against what was kept of the
 * file. One test covers the parsing of Content-Range, and the other the verdict that judge() draws
 * from status, headers and kept length. The evidence is fixed when the request is made: the length
 * kept, the total if known, and an ETag or date. An answer that contradicts it must never lead to
 * appending, since that would join parts of two different files.
 */
#include <gtest/gtest.h>

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRResumedAnswer.h"

namespace mev {
namespace {

using Verdict = MEVFLTRResumedAnswer::Verdict;
using platform::net::HTTPURLResponse;

HTTPURLResponse answer(int status, HTTPURLResponse::HeaderFields fields) {
  return HTTPURLResponse(*platform::URL::parse("http://127.0.0.1/f"), status, std::move(fields));
}

TEST(MEVFLTRResumedAnswerTest, ContentRangeForms) {
  struct Case {
    const char* text;
    std::optional<MEVFLTRResumedAnswer::Range> range;
  };
  // Both ends of a range are inclusive and count from 0, so a total of 10 allows at most 9 as the
  // last byte and "0-10/10" is refused. A "*" as total is accepted and leaves it unset. Anything
  // else that is malformed, negative or too large gives no range at all, not a partial one.
  const Case cases[] = {
      {"bytes 1000-299999/300000", {{1000, 299999, 300000}}},
      {"bytes 0-0/*", {{0, 0, std::nullopt}}},
      {"bytes 1000-zzz", std::nullopt},
      {"bytes 1000-299999", std::nullopt},
      {"bytes 5-4/10", std::nullopt},   // ends before it starts
      {"bytes 0-10/10", std::nullopt},  // runs past the total
      {"bytes -1-5/10", std::nullopt},
      {"bytes 1000-299999/999", std::nullopt},
      {"bytes 0-1/9999999999999999999", std::nullopt},  // more than a number holds
      {"items 0-1/2", std::nullopt},
      {"bytes */300000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto range = MEVFLTRResumedAnswer::contentRange(c.text);
    ASSERT_EQ(range.has_value(), c.range.has_value());
    // Both sides are absent at this point, so there is nothing left to compare.
    if (!range) continue;
    EXPECT_EQ(range->first, c.range->first);
    EXPECT_EQ(range->last, c.range->last);
    EXPECT_EQ(range->total, c.range->total);
  }
}

TEST(MEVFLTRResumedAnswerTest, VerdictsOnWhatWasKept) {
  // All three pieces of evidence start from 1000 kept bytes. Only recorded also knows the total,
  // and byDate is identified by a date in place of an ETag.
  const MEVFLTRResumedAnswer byTag(1000, std::nullopt, "\"v1\"");
  const MEVFLTRResumedAnswer recorded(1000, 300000, "\"v1\"");
  const MEVFLTRResumedAnswer byDate(1000, std::nullopt, "Wed, 21 Oct 2015 07:28:00 GMT");
  const std::string rest = "bytes 1000-299999/300000";
  struct Case {
    const char* name;
    // A reference, so the evidence objects above must outlive the table.
    const MEVFLTRResumedAnswer& evidence;
    HTTPURLResponse response;
    std::int64_t kept;
    Verdict verdict;
  };
  // Bytes 1000 to 299999 are 299000 bytes, so that Content-Length agrees and 4000 does not. A
  // header that is missing does not count against the answer, except Content-Range, without which
  // a 206 starts over. A 416 naming a total of 1000 means the kept 1000 bytes are the whole file,
  // unless a total of 300000 was recorded. A weak ETag never matches.
  const Case cases[] = {
      {"agrees", byTag, answer(206, {{"Content-Range", rest}, {"Content-Length", "299000"}}), 1000,
       Verdict::appends},
      {"agrees with the record's total", recorded, answer(206, {{"Content-Range", rest}}), 1000,
       Verdict::appends},
      {"total unknown to the server", recorded,
       answer(206, {{"Content-Range", "bytes 1000-1999/*"}}), 1000, Verdict::appends},
      {"the kept file changed since", byTag, answer(206, {{"Content-Range", rest}}), 1200,
       Verdict::startOver},
      {"Content-Length of another length", byTag,
       answer(206, {{"Content-Range", rest}, {"Content-Length", "4000"}}), 1000,
       Verdict::startOver},
      {"another total than recorded", recorded,
       answer(206, {{"Content-Range", "bytes 1000-349999/350000"}}), 1000, Verdict::startOver},
      {"another ETag", byTag, answer(206, {{"Content-Range", rest}, {"ETag", "\"v9\""}}), 1000,
       Verdict::startOver},
      {"a weak ETag is no match", byTag,
       answer(206, {{"Content-Range", rest}, {"ETag", "W/\"v1\""}}), 1000, Verdict::startOver},
      {"the same Last-Modified", byDate,
       answer(206, {{"Content-Range", rest}, {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}}),
       1000, Verdict::appends},
      {"another Last-Modified", byDate,
       answer(206, {{"Content-Range", rest}, {"Last-Modified", "Thu, 22 Oct 2015 07:28:00 GMT"}}),
       1000, Verdict::startOver},
      {"no Content-Range", byTag, answer(206, {}), 1000, Verdict::startOver},
      {"416 for the kept length", byTag, answer(416, {{"Content-Range", "bytes */1000"}}), 1000,
       Verdict::keptIsWhole},
      {"416 for the kept length, another recorded", recorded,
       answer(416, {{"Content-Range", "bytes */1000"}}), 1000, Verdict::startOver},
      {"416 for another length", byTag, answer(416, {{"Content-Range", "bytes */999"}}), 1000,
       Verdict::startOver},
      {"416 without Content-Range", byTag, answer(416, {}), 1000, Verdict::startOver},
      {"200 replaces", byTag, answer(200, {}), 1000, Verdict::replaces},
      {"404 is an error of its own", byTag, answer(404, {}), 1000, Verdict::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The length now on disk is passed separately from the length in the evidence. When they
    // differ, as with 1200 against 1000, the kept file has changed and the download starts over.
    EXPECT_EQ(c.evidence.judge(c.response, c.kept), c.verdict);
  }
}

}  // namespace
}  // namespace mev
