/*
 * Table-driven checks of the plug-in's helpers: the codes and texts of its errors, how library and
 * platform errors map onto them, how call options are read, how chunk sizes are aligned and how
 * item attributes become a JavaScript object. The tests list their cases and walk them under a
 * scoped trace, so a failed EXPECT names its case and the later cases still run. The option tests
 * fill a RecordingCall and pass it straight to the accessor, with no plug-in object in between.
 * Expected values are spelled out, so changing a message, code or fallback means changing its row
 * here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "RecordingCall.h"
#include "mev/FilesystemPlugin/DirectoryTypeVocabulary.h"
#include "mev/FilesystemPlugin/FilesystemError.h"
#include "mev/FilesystemPlugin/FilesystemOperationExecutor.h"
#include "mev/FilesystemPlugin/ItemAttributeConverters.h"
#include "mev/FilesystemPlugin/MEVFileMethod.h"
#include "mev/FilesystemPlugin/PluginCallAccessors.h"
#include "mev/MEVFilesystemLib/MEVFILEChunkPublisherError.h"
#include "mev/MEVFilesystemLib/MEVFILEDirectoryManagerError.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManagerError.h"

namespace mev::testing {
namespace {

using platform::AnyError;
using FileError = MEVFILEFileManagerError;
using DirError = MEVFILEDirectoryManagerError;

// Checks each error twice: through its own accessors, then through what reject hands to the call.
// Both must agree, since the JavaScript side sees only the second.
TEST(FilesystemErrorText, EveryCaseHasItsCodeAndMessage) {
  // Built ahead of the table because the 'copy' row repeats its text: operationFailed puts the
  // description of the wrapped error after "failed with: ".
  const AnyError platformError =
      platform::Error::file(platform::FileErrorCode::readUnknown, "The file 'x' couldn't be read");
  struct Case {
    const char* name;
    FilesystemError error;
    const char* code;
    std::string message;
  };
  // An empty path removes the quoted path from the sentence instead of leaving '' in it. For
  // invalidPath the reason is optional too, which gives four wordings: with a reason the sentence
  // ends in a colon and the reason's own text, which brings its own full stop; without one it ends
  // in a plain full stop.
  const std::vector<Case> cases{
      {"bridge", FilesystemError::bridgeNotInitialised(), "ZT-PLUG-FILE-0004",
       "Brevan bridge isn't initialized."},
      {"input", FilesystemError::invalidInput(MEVFileMethod::stat), "ZT-PLUG-FILE-0005",
       "The 'stat' input parameters aren't valid."},
      {"path with reason", FilesystemError::invalidPath("../x", FileError::cantCreateURL("q")),
       "ZT-PLUG-FILE-0006", "Invalid '../x' path: Can't create URL for path 'q'."},
      {"empty path with reason", FilesystemError::invalidPath("", FileError::cantCreateURL("")),
       "ZT-PLUG-FILE-0006", "Invalid path: Can't create URL for path ''."},
      {"path without reason", FilesystemError::invalidPath("a", std::nullopt), "ZT-PLUG-FILE-0006",
       "Invalid 'a' path."},
      {"empty path without reason", FilesystemError::invalidPath("", std::nullopt),
       "ZT-PLUG-FILE-0006", "Invalid path."},
      {"not found", FilesystemError::fileNotFound(MEVFileMethod::readFile, "file:///C/a%20b"),
       "ZT-PLUG-FILE-0008", "'readFile' failed because file at 'file:///C/a%20b' does not exist."},
      {"not found without path", FilesystemError::fileNotFound(MEVFileMethod::rmdir, ""),
       "ZT-PLUG-FILE-0008", "'rmdir' failed because file does not exist."},
      {"exists", FilesystemError::directoryAlreadyExists("file:///C/d/"), "ZT-PLUG-FILE-0010",
       "Directory at 'file:///C/d/' already exists, cannot be overwritten."},
      {"exists without path", FilesystemError::directoryAlreadyExists(""), "ZT-PLUG-FILE-0010",
       "Directory already exists, cannot be overwritten."},
      {"parent", FilesystemError::parentDirectoryMissing(), "ZT-PLUG-FILE-0011",
       "Missing parent directory - possibly recursive=false was passed or parent directory "
       "creation failed."},
      {"children", FilesystemError::cannotDeleteChildren(), "ZT-PLUG-FILE-0012",
       "Cannot delete directory with children; received recursive=false but directory has "
       "contents."},
      {"failed", FilesystemError::operationFailed(MEVFileMethod::copy, platformError),
       "ZT-PLUG-FILE-0013", "'copy' failed with: The file 'x' couldn't be read"},
      {"failed in library",
       FilesystemError::operationFailed(MEVFileMethod::appendFile,
                                        FileError::cantDecodeData(MEVFILEStringEncoding::ascii)),
       "ZT-PLUG-FILE-0013", "'appendFile' failed with: Can't decode data using encoding .ascii."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.codeText(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
    // A fresh call per case keeps settlements from piling up across rows. Its method name is
    // arbitrary, because the method quoted in a message comes from the error and not from the
    // call.
    RecordingCall call("any", std::nullopt);
    reject(call, c.error);
    EXPECT_EQ(call.only().code, std::optional<std::string>(c.code));
    EXPECT_EQ(call.only().message, c.message);
    // Holds for the two operationFailed rows as well: the wrapped error reaches the caller only as
    // text within the message, not as an attached object.
    EXPECT_FALSE(call.only().hasUnderlying);
    EXPECT_FALSE(call.only().hasErrorData);
  }
}

// The error's case selects the kind of failure, while the operation supplies the method name and
// the path that the message quotes.
TEST(FilesystemErrorText, MapErrorTakesMethodAndPathFromTheOperation) {
  const platform::URL source = platform::URL::fileURL("/C/s p.txt");
  const platform::URL destination = platform::URL::fileURL("/C/d.txt");
  // Carries the plain path with a space, whereas the expected messages contain %20. That
  // difference proves the quoted path is the operation's URL text and not the path stored in the
  // error.
  const AnyError notFound = FileError::fileNotFound("/C/s p.txt");
  struct Case {
    const char* name;
    AnyError error;
    FilesystemOperation operation;
    // A std::string rather than a literal, because the EISDIR row appends a description obtained
    // at run time.
    std::string message;
  };
  // Rename and Copy hold two URLs, and the source is the one reported. A library error with no
  // counterpart of its own, such as directoryNotFound, becomes the general "failed with" error.
  // The readdir row shows that the operation does not restrict the mapping: notEmpty gives the
  // delete-children text even though nothing was being deleted.
  const std::vector<Case> cases{
      {"exists",
       DirError::alreadyExists(),
       {FilesystemOperation::Mkdir{source, true}},
       "Directory at 'file:///C/s%20p.txt' already exists, cannot be overwritten."},
      {"not empty",
       DirError::notEmpty(),
       {FilesystemOperation::Rmdir{source, false}},
       "Cannot delete directory with children; received recursive=false but directory has "
       "contents."},
      {"not found keeps the URL text",
       notFound,
       {FilesystemOperation::Delete{source}},
       "'deleteFile' failed because file at 'file:///C/s%20p.txt' does not exist."},
      {"rename names the source",
       notFound,
       {FilesystemOperation::Rename{source, destination}},
       "'rename' failed because file at 'file:///C/s%20p.txt' does not exist."},
      {"copy names the source",
       notFound,
       {FilesystemOperation::Copy{source, destination}},
       "'copy' failed because file at 'file:///C/s%20p.txt' does not exist."},
      {"missing parent",
       FileError::missingParentFolder(),
       {FilesystemOperation::Write{source, MEVFILEEncodingValueMapper::byteBuffer({}), false}},
       "Missing parent directory - possibly recursive=false was passed or parent directory "
       "creation failed."},
      {"other library case",
       FileError::directoryNotFound("x"),
       {FilesystemOperation::Stat{source}},
       "'stat' failed with: Can't find directory at path 'x'."},
      {"chunk error",
       MEVFILEChunkPublisherError::cantEncodeData(MEVFILEStringEncoding::utf8),
       {FilesystemOperation::ReadFileInChunks{source, MEVFILEEncoding::byteBuffer(), 3, 0, -1}},
       "'readFileInChunks' failed with: Can't encode data using encoding .utf8."},
      {"platform error",
       platform::Error::fromErrno(EISDIR, "opened", "/C/d"),
       {FilesystemOperation::ReadFile{source, MEVFILEEncoding::byteBuffer(), 0, -1}},
       "'readFile' failed with: " +
           platform::Error::fromErrno(EISDIR, "opened", "/C/d").localizedDescription()},
      {"readdir",
       DirError::notEmpty(),
       {FilesystemOperation::Readdir{source}},
       "Cannot delete directory with children; received recursive=false but directory has "
       "contents."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FilesystemOperationExecutor::mapError(c.error, c.operation).message(), c.message);
  }
  // A platform error with the file domain's not-found code is not the library's case.
  const AnyError enoent = platform::Error::fromErrno(ENOENT, "opened", "/C/x");
  // This overload takes the path text and the method separately. The result is 13, the general
  // failure, and not 8, which is kept for the library's own fileNotFound.
  EXPECT_EQ(FilesystemOperationExecutor::mapError(enoent, "p", MEVFileMethod::stat).code(), 13);
}

// Raw values are the method names used by callers, so the conversion must work in both directions
// without loss.
TEST(FilesystemErrorText, MethodRawValuesRoundTripAndNothingElseMatches) {
  const std::vector<std::string> names{
      "readFile", "readFileInChunks", "writeFile", "appendFile", "deleteFile", "mkdir",
      "rmdir",    "readdir",          "stat",      "getUri",     "rename",     "copy"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto method = fileMethodFromRawValue(name);
    // ASSERT rather than EXPECT, since the next line dereferences the optional.
    ASSERT_TRUE(method.has_value());
    EXPECT_EQ(rawValue(*method), name);
  }
  // Near misses: matching is exact, so a capital letter, a trailing space or an empty text gives
  // no method.
  for (const char* other : {"downloadFile", "checkPermissions", "ReadFile", "stat ", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(fileMethodFromRawValue(other).has_value());
  }
}

TEST(OptionAccessors, DirectoryAndEncodingVocabularies) {
  struct Word {
    const char* text;
    std::optional<MEVFILEDirectoryType> type;
  };
  // Several words share one type: DATA, DOCUMENTS and the three EXTERNAL words all mean document.
  // LIBRARY_NO_CLOUD keeps a type of its own, apart from LIBRARY. Lower case and a leading space
  // are not forgiven and yield nullopt, which leaves the choice of a fallback to the caller.
  const std::vector<Word> words{{"CACHE", MEVFILEDirectoryType::cache},
                                {"DATA", MEVFILEDirectoryType::document},
                                {"DOCUMENTS", MEVFILEDirectoryType::document},
                                {"EXTERNAL", MEVFILEDirectoryType::document},
                                {"EXTERNAL_CACHE", MEVFILEDirectoryType::document},
                                {"EXTERNAL_STORAGE", MEVFILEDirectoryType::document},
                                {"LIBRARY", MEVFILEDirectoryType::library},
                                {"LIBRARY_NO_CLOUD", MEVFILEDirectoryType::notSyncedLibrary},
                                {"TEMPORARY", MEVFILEDirectoryType::temporary},
                                {"documents", std::nullopt},
                                {" CACHE", std::nullopt},
                                {"", std::nullopt}};
  for (const auto& w : words) {
    SCOPED_TRACE(w.text);
    EXPECT_EQ(createDirectoryType(w.text), w.type);
  }

  using Enc = MEVFILEEncoding;
  struct EncodingCase {
    JsValue option;
    // Separates a missing key from a key holding null; the option value alone could not tell the
    // two apart.
    bool present;
    MEVFILEEncoding expected;
  };
  // Without text the result is a byte buffer, which means base64 on the JavaScript side. With text
  // it is a string encoding, and whatever is not exactly "ascii" or "utf16" ends up as utf8,
  // including the empty text and "ASCII". A misspelt encoding therefore changes the charset but
  // does not turn a text read into a base64 one.
  const std::vector<EncodingCase> encodings{
      {nullptr, false, Enc::byteBuffer()},
      {nullptr, true, Enc::byteBuffer()},  // null is not text
      {"ascii", true, Enc::string(MEVFILEStringEncoding::ascii)},
      {"utf16", true, Enc::string(MEVFILEStringEncoding::utf16)},
      {"utf8", true, Enc::string(MEVFILEStringEncoding::utf8)},
      {"", true, Enc::string(MEVFILEStringEncoding::utf8)},
      {"UTF-8", true, Enc::string(MEVFILEStringEncoding::utf8)},
      {"latin1", true, Enc::string(MEVFILEStringEncoding::utf8)},
      {"ASCII", true, Enc::string(MEVFILEStringEncoding::utf8)},
  };
  for (const auto& e : encodings) {
    SCOPED_TRACE(e.option.isString() ? *e.option.asString() : "no text");
    JsObject options;
    if (e.present) options["encoding"] = e.option;
    RecordingCall call("readFile", options);
    EXPECT_EQ(getEncoding(call, "encoding"), e.expected);
  }
}

// Runs both forms of getSearchPath on the same call, as they differ in their fallback.
TEST(OptionAccessors, SearchPathsWithAndWithoutDefault) {
  using SP = MEVFILESearchPath;
  const SP cache = SP::directory(MEVFILEDirectoryType::cache);
  struct Case {
    // nullopt leaves the key out of the options altogether.
    std::optional<JsValue> option;
    SP plain;
    SP withCacheDefault;
  };
  // A missing, empty or non-text directory gives raw, or the default when one is passed. An
  // unknown word such as "bogus" is different: without a default it becomes document, not raw, so
  // the path is still taken relative to a directory.
  const std::vector<Case> cases{
      {std::nullopt, SP::raw(), cache},
      {JsValue(""), SP::raw(), cache},
      {JsValue(3), SP::raw(), cache},
      {JsValue("LIBRARY"), SP::directory(MEVFILEDirectoryType::library),
       SP::directory(MEVFILEDirectoryType::library)},
      {JsValue("bogus"), SP::directory(MEVFILEDirectoryType::document), cache},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option && c.option->isString() ? *c.option->asString() : "absent/not text");
    JsObject options;
    if (c.option) options["directory"] = *c.option;
    RecordingCall call("copy", options);
    EXPECT_EQ(getSearchPath(call, "directory"), c.plain);
    EXPECT_EQ(getSearchPath(call, "directory", cache), c.withCacheDefault);
  }
}

TEST(OptionAccessors, EncodingMapperReadsDataAndEncoding) {
  using Mapper = MEVFILEEncodingValueMapper;
  struct Case {
    const char* name;
    JsObject options;
    std::optional<Mapper> expected;
  };
  // The encoding option decides how data is understood. When it is given, the text is kept as it
  // stands, and even "é" with ascii passes here because nothing is encoded yet. When it is absent,
  // data must be base64, bare or after the comma of a base64 data URL: "aGk=" gives the bytes of
  // "hi". Empty base64 is a valid empty buffer, while missing padding or a space makes the result
  // nullopt.
  const std::vector<Case> cases{
      {"no data", {{"encoding", "utf8"}}, std::nullopt},
      {"data not text", {{"data", 5}}, std::nullopt},
      {"text",
       {{"data", "héllo"}, {"encoding", "utf8"}},
       Mapper::string(MEVFILEStringEncoding::utf8, "héllo")},
      {"unknown encoding is utf8",
       {{"data", "x"}, {"encoding", "latin1"}},
       Mapper::string(MEVFILEStringEncoding::utf8, "x")},
      {"ascii text kept as given",
       {{"data", "é"}, {"encoding", "ascii"}},
       Mapper::string(MEVFILEStringEncoding::ascii, "é")},
      {"base64", {{"data", "aGk="}}, Mapper::byteBuffer({'h', 'i'})},
      {"empty base64", {{"data", ""}}, Mapper::byteBuffer({})},
      {"data URL", {{"data", "data:text/plain;base64,aGk="}}, Mapper::byteBuffer({'h', 'i'})},
      {"plain words", {{"data", "hello world"}}, std::nullopt},
      {"missing padding", {{"data", "aGk"}}, std::nullopt},
      {"data URL without base64", {{"data", "data:text/plain,hi"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCall call("writeFile", c.options);
    EXPECT_EQ(getEncodingMapper(call), c.expected);
  }
}

// Base64 turns three bytes into four characters, so chunks of a multiple of three carry no padding
// in the middle and their texts can be joined.
TEST(ChunkSizeRule, Base64ChunksAreMultiplesOfThreeAndOverflowIsRefused) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // The expected values follow size + 3 - size % 3, so an exact multiple still moves up: 3 gives
  // 6. The remainder takes the sign of the size: -1 gives -1 + 3 + 1 = 3, and -4 gives -4 + 3 + 1
  // = 0. The sum size + 3 must fit by itself: max - 3 reaches max and drops to max - 1, but max -
  // 2 is refused although its final value would fit.
  const std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> cases{
      {4, 6},
      {1024, 1026},
      {3000, 3003},
      {0, 3},
      {1, 3},
      {2, 3},
      {3, 6},
      {-1, 3},
      {-4, 0},
      {-3, 0},
      {min, min + 5},
      {max - 3, max - 1},
      {max - 2, std::nullopt},
      {max - 1, std::nullopt},
      {max, std::nullopt}};
  for (const auto& [size, expected] : cases) {
    SCOPED_TRACE(size);
    EXPECT_EQ(FilesystemOperationExecutor::base64AlignedChunkSize(size), expected);
  }
}

TEST(ItemObject, SixKeysWithRoundedTimestamps) {
  const auto url = platform::URL::fileURL("/C/Documents/a b.txt");
  const MEVFILEItemAttributeModel model{1499.5, 1500.4, 5, MEVFILEItemType::file};
  // The name is the decoded last path component, while uri keeps the percent-encoding. The
  // JsObject stands in its own parentheses because the macro would otherwise split its braces at
  // the commas.
  EXPECT_EQ(toJSResult(model, url), (JsObject{{"name", "a b.txt"},
                                              {"type", "file"},
                                              {"size", 5},
                                              {"ctime", 1500},
                                              {"mtime", 1500},
                                              {"uri", "file:///C/Documents/a%20b.txt"}}));
  const auto dir = platform::URL::fileURL("/C/Documents/sub/");
  // A directory URL ends in a slash, which stays in uri but must not leak into the name. The time
  // 2.5 becomes 3, so halves go up and not to the nearest even number.
  const MEVFILEItemAttributeModel dirModel{0, 2.5, 4096, MEVFILEItemType::directory};
  EXPECT_EQ(toJSResult(dirModel, dir), (JsObject{{"name", "sub"},
                                                 {"type", "directory"},
                                                 {"size", 4096},
                                                 {"ctime", 0},
                                                 {"mtime", 3},
                                                 {"uri", "file:///C/Documents/sub/"}}));

  const double inf = std::numeric_limits<double>::infinity();
  // Converting a double outside the target's range to an integer is undefined in C++, so such
  // stamps must be caught first. Negative values, NaN, both infinities and 2^64 give 0, while 2^63
  // still fits an unsigned 64-bit integer and comes through exactly.
  const std::vector<std::pair<double, std::uint64_t>> stamps{
      {1499.5, 1500},
      {1500.4, 1500},
      {0.5, 1},
      {0.49, 0},
      {1766188800123.5, 1766188800124},
      {-0.4, 0},
      {-0.5, 0},
      {-1000.0, 0},
      {std::nan(""), 0},
      {inf, 0},
      {-inf, 0},
      {1.8446744073709552e19, 0},
      {9.2233720368547758e18, 9223372036854775808ull}};
  for (const auto& [stamp, whole] : stamps) {
    SCOPED_TRACE(stamp);
    EXPECT_EQ(wholeMilliseconds(stamp), whole);
  }
}

}  // namespace
}  // namespace mev::testing
