// "extract", "compress" and "cancel" through the real mev-app --stdio: archives unpacked and
// packed inside the sandbox, hostile ones refused with nothing written anywhere.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EventHost.h"
#include "HandleHost.h"
#include "TempContainer.h"

namespace mev::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

/// An entry of an archive made by a test.
struct Item {
  enum class Type { file, directory, symbolicLink, hardLink };
  std::string name;
  Type type = Type::file;
  std::string content;  // a file's bytes, or a link's target
  // Permission bits only; the kind of item comes from `type`. Tests that leave it out get 0644,
  // even for links.
  unsigned mode = 0644;
};

/// Writes an archive of `format` ("zip", "tar", "tar.gz", "tar.xz", "tar.zst") holding `items`.
void makeArchive(const std::string& path, const std::string& format,
                 const std::vector<Item>& items) {
  // libarchive needs this order: format, filters, opening, then for each entry its header followed
  // by its data, and closing last. "tar" matches none of the filters and stays uncompressed.
  struct archive* writer = archive_write_new();
  if (format == "zip") {
    archive_write_set_format_zip(writer);
  } else {
    archive_write_set_format_pax_restricted(writer);
  }
  if (format == "tar.gz") archive_write_add_filter_gzip(writer);
  if (format == "tar.xz") archive_write_add_filter_xz(writer);
  if (format == "tar.zst") archive_write_add_filter_zstd(writer);
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
  for (const Item& item : items) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, item.mode);
    switch (item.type) {
      case Item::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size goes into the header, which is written before the data, so it has to be known
        // here.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case Item::Type::directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Item::Type::symbolicLink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      case Item::Type::hardLink:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The target is the name of another entry, and the link carries no bytes of its own.
        archive_entry_set_hardlink(entry, item.content.c_str());
        break;
    }
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << item.name;
    // For links `content` is the target, already stored in the header, so only files have data to
    // write.
    if (item.type == Item::Type::file && !item.content.empty()) {
      archive_write_data(writer, item.content.data(), item.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes out what the filter still holds and the end of the archive; before that the
  // file is not complete.
  archive_write_close(writer);
  archive_write_free(writer);
}

/// Every item below a directory: its relative name, and what it is (mode, bytes or link target).
std::map<std::string, std::string> treeOf(const std::string& root) {
  // Two trees are equal when their maps are. Typical values are "644 file hello", "555 dir" and
  // "777 -> sub/b.bin"; times and owners are left out.
  std::map<std::string, std::string> tree;
  // A missing root gives an empty map rather than an exception from the iterator.
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Lexically: a link is named as it stands, never by where it leads.
    const std::string name = it->path().lexically_relative(root).string();
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::ostringstream text;
    // Octal, with the type bits masked off. The mode is the item's own, because lstat does not
    // follow a link.
    text << std::oct << (st.st_mode & 07777) << " ";
    if (S_ISLNK(st.st_mode)) {
      text << "-> " << fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      text << "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      text << "file " << std::string(std::istreambuf_iterator<char>(in), {});
    }
    tree[name] = text.str();
  }
  return tree;
}

// The same seed gives the same bytes in every run. Random bytes hardly compress, so an archive of
// them stays about as large as its content and keeps far from the expansion limit.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Runs the host over a container that holds Documents and, next to it, "outside" with one canary
// file. From Documents/out, "../../outside" leads to that folder.
class Archives : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(container.at("outside"));
    std::ofstream(container.at("outside/canary.txt")) << "canary";
    // Taken before any call, as the state that "outside" must still have after a refused archive.
    canary = treeOf(container.at("outside"));
  }
  std::string documents(const std::string& relative) const {
    return container.at("Documents/" + relative);
  }
  // Waits for the result. The three fixed options overwrite any of the same name in `extra`. Tests
  // that must act while the extraction runs use host.send() instead.
  json extract(const std::string& archive, const std::string& to, json extra = json::object()) {
    extra["path"] = archive;
    extra["directory"] = "DOCUMENTS";
    extra["to"] = to;
    return host.call("extract", extra);
  }
  json compress(const std::string& path, const std::string& to, const std::string& format,
                json extra = json::object()) {
    extra["path"] = path;
    extra["directory"] = "DOCUMENTS";
    extra["to"] = to;
    extra["format"] = format;
    return host.call("compress", extra);
  }
  /// The names in Documents: nothing beside what the test put there means nothing was left.
  std::set<std::string> documentsNames() const {
    // Only the top level, but hidden names too, so a temporary item left by a failed call shows
    // up.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(container.at("Documents"))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The order matters: `host` is built from the container and has to be destroyed before it.
  TempContainer container;
  EventHost host{container};
  std::map<std::string, std::string> canary;
};

TEST_F(Archives, HostileEntriesAreRefusedBeforeAnythingIsWritten) {
  const std::string outside = container.at("outside/evil.txt");
  using T = Item::Type;
  struct Case {
    std::string what;
    std::vector<Item> items;
    std::string entry;
  };
  // Some cases stay inside Documents and are refused all the same, since the limit is the
  // destination: "a/../../evil.txt" would land in Documents, beside "out". "l/x.txt" would even
  // stay in "out", but is written through a link. In the last case t leads to "s/..", which looks
  // like "out" until s turns out to be a link to "."; then it is Documents. The refusal must name
  // t, although s comes later.
  const std::vector<Case> cases{
      {"absolute name", {{"ok.txt", T::file, "fine"}, {outside, T::file, "evil"}}, outside},
      {"climbing name", {{"../../outside/evil.txt", T::file, "evil"}}, "../../outside/evil.txt"},
      {"climbing inside a name", {{"a/../../evil.txt", T::file, "evil"}}, "a/../../evil.txt"},
      {"link leaving", {{"l", T::symbolicLink, "../../outside"}}, "l"},
      {"absolute link", {{"l", T::symbolicLink, container.at("outside")}}, "l"},
      {"hard link leaving", {{"h", T::hardLink, "../../outside/canary.txt"}}, "h"},
      {"written through a link",
       {{"sub", T::directory, "", 0755}, {"l", T::symbolicLink, "sub"}, {"l/x.txt", T::file, "x"}},
       "l/x.txt"},
      {"link chain leaving", {{"t", T::symbolicLink, "s/.."}, {"s", T::symbolicLink, "."}}, "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = "hostile.tar";
    // All cases share one archive name and one destination; "out" can be used again because no
    // case may create it.
    fs::remove(documents(archive));
    makeArchive(documents(archive), "tar", c.items);
    json result = extract(archive, "out");
    EXPECT_EQ(codeOf(result), fileCode(18)) << result.dump();
    EXPECT_EQ(messageOf(result),
              "The archive holds an entry that would land outside its destination.");
    // The refused entry is reported with the name it has in the archive, not in a resolved form.
    EXPECT_EQ(result["error"].value("data", json::object()).value("entry", ""), c.entry);
    // The first case begins with the harmless ok.txt, so this also shows that entries before the
    // refused one are not left behind.
    EXPECT_EQ(documentsNames(), std::set<std::string>{archive});
    EXPECT_EQ(treeOf(container.at("outside")), canary);
  }
}

TEST_F(Archives, NamesArePlacedAsTheyLeadAndDirectoriesKeepTheirModes) {
  // "ro" is read-only and comes before the file inside it. For an ordinary user that works only if
  // the directory gets its final mode after its contents are written.
  makeArchive(documents("plain.tar"), "tar",
              {{"./", Item::Type::directory, "", 0755},
               {"a/../b.txt", Item::Type::file, "b"},
               {"./ro//", Item::Type::directory, "", 0555},
               {"ro/in.txt", Item::Type::file, "in", 0600}});
  json result = extract("plain.tar", "out");
  ASSERT_TRUE(result.value("success", false)) << result.dump();
  // "./" is the destination itself and is not counted, which leaves b.txt, ro and ro/in.txt. The
  // bytes are 1 for "b" and 2 for "in".
  EXPECT_EQ(result["data"], (json{{"entries", 3}, {"bytes", 3}}));
  EXPECT_EQ(treeOf(documents("out")), (std::map<std::string, std::string>{
                                          {"b.txt", "644 file b"},
                                          {"ro", "555 dir"},
                                          {"ro/in.txt", "600 file in"},
                                      }));
  fs::permissions(documents("out/ro"), fs::perms::owner_all);  // so that the fixture may go
}

TEST_F(Archives, EntriesSpreadOverManyFoldersLandInTheirOwn) {
  // Entries taking turns among more folders than an extraction keeps open, none of the folders
  // announced, a file given twice (the later one stays) and links made deep in the tree.
  std::vector<Item> items;
  std::map<std::string, std::string> expected;
  // Each round visits all 24 folders once, so the second returns to every folder after 23 others
  // have had their turn. The folder number fixes its parent: f4 is in t1, as 4 % 3 is 1.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 24; ++i) {
      const std::string folder = "t" + std::to_string(i % 3) + "/f" + std::to_string(i);
      const std::string name = folder + "/r" + std::to_string(round);
      items.push_back({name, Item::Type::file, name});
      expected[name] = "644 file " + name;
    }
  }
  items.push_back({"t1/f4/r0", Item::Type::file, "again"});
  expected["t1/f4/r0"] = "644 file again";
  // A symbolic link's target counts from the link's own folder: from t2/f5, "../f2/r1" is
  // t2/f2/r1.
  items.push_back({"t2/f5/l", Item::Type::symbolicLink, "../f2/r1", 0777});
  expected["t2/f5/l"] = "777 -> ../f2/r1";
  // A hard link's target counts from the root of the archive instead. On disk it is an ordinary
  // file, so it appears with the bytes and mode of t0/f0/r0.
  items.push_back({"t0/f3/h", Item::Type::hardLink, "t0/f0/r0"});
  expected["t0/f3/h"] = "644 file t0/f0/r0";
  makeArchive(documents("spread.tar"), "tar", items);
  json result = extract("spread.tar", "out");
  ASSERT_TRUE(result.value("success", false)) << result.dump();
  // 2 rounds of 24 files, the repeated file and the two links: 48 + 1 + 2 = 51. The repeat counts
  // although it replaces a file.
  EXPECT_EQ(result["data"].value("entries", 0), 51);
  auto tree = treeOf(documents("out"));
  // The folders made on the way have the umask's mode: only what is in them is compared.
  std::erase_if(tree, [](const auto& item) { return item.second.ends_with(" dir"); });
  EXPECT_EQ(tree, expected);
}

TEST_F(Archives, ABombIsRefusedAndNothingOfItStays) {
  // 16 MiB of zeros packs into a few KiB: far beyond 1,000 times the archive's size.
  makeArchive(documents("bomb.tar.xz"), "tar.xz",
              {{"zeros", Item::Type::file, std::string(16 << 20, '\0')}});
  json bomb = extract("bomb.tar.xz", "out");
  EXPECT_EQ(codeOf(bomb), fileCode(19)) << bomb.dump();
  EXPECT_EQ(messageOf(bomb), "The archive expands beyond its limit.");
  // And a limit of the caller's own.
  makeArchive(documents("small.zip"), "zip", {{"a.bin", Item::Type::file, randomBytes(4096, 1)}});
  // One byte less than the 4096 that a.bin unpacks to, so the limit must hold exactly. The content
  // is random, so the ratio to the archive's size cannot be the cause.
  json limited = extract("small.zip", "out", {{"maxBytes", 4095}});
  EXPECT_EQ(codeOf(limited), fileCode(19)) << limited.dump();
  // Both attempts aimed at "out", and neither may leave it or anything temporary.
  EXPECT_EQ(documentsNames(), (std::set<std::string>{"bomb.tar.xz", "small.zip"}));
}

TEST_F(Archives, AnExistingDestinationIsKeptUnlessOverwriteReplacesItWhole) {
  makeArchive(documents("a.zip"), "zip", {{"new.txt", Item::Type::file, "new"}});
  fs::create_directories(documents("out"));
  std::ofstream(documents("out/old.txt")) << "old";
  json refused = extract("a.zip", "out");
  EXPECT_EQ(codeOf(refused), fileCode(20)) << refused.dump();
  EXPECT_EQ(messageOf(refused), "The destination already exists.");
  // A refusal must come before the old content is touched.
  EXPECT_TRUE(fs::exists(documents("out/old.txt")));

  json replaced = extract("a.zip", "out", {{"overwrite", true}});
  ASSERT_TRUE(replaced.value("success", false)) << replaced.dump();
  EXPECT_EQ(replaced["data"], (json{{"entries", 1}, {"bytes", 3}}));
  // old.txt is gone: the new tree takes the place of the old one and is not merged into it.
  EXPECT_EQ(treeOf(documents("out")),
            (std::map<std::string, std::string>{{"new.txt", "644 file new"}}));
  // Neither the replaced directory nor a working copy may remain beside the result.
  EXPECT_EQ(documentsNames(), (std::set<std::string>{"a.zip", "out"}));
}

TEST_F(Archives, ADamagedArchiveFailsWholeWithTheLibrarysMessage) {
  makeArchive(documents("whole.tar.gz"), "tar.gz",
              {{"a.bin", Item::Type::file, randomBytes(256 << 10, 2)},
               {"b.bin", Item::Type::file, randomBytes(256 << 10, 3)}});
  const auto size = fs::file_size(documents("whole.tar.gz"));
  fs::copy_file(documents("whole.tar.gz"), documents("cut.tar.gz"));
  // The content barely compresses, so half the file still holds a long stretch of valid data, and
  // the damage shows only once reading is well under way.
  fs::resize_file(documents("cut.tar.gz"), size / 2);
  json cut = extract("cut.tar.gz", "out");
  EXPECT_EQ(codeOf(cut), fileCode(13)) << cut.dump();
  // The rest of the message is libarchive's own text, which may differ between versions, so only
  // the beginning is compared.
  EXPECT_TRUE(messageOf(cut).starts_with("'extract' failed with: ")) << messageOf(cut);
  EXPECT_EQ(documentsNames(), (std::set<std::string>{"whole.tar.gz", "cut.tar.gz"}));
}

TEST_F(Archives, ACancelledExtractionRejectsAndLeavesNothing) {
  std::vector<Item> items;
  for (int i = 0; i < 64; ++i) {
    // Each file gets its own seed. Together they come to 4 MiB, enough work for the cancel to
    // arrive before the end.
    items.push_back({"f" + std::to_string(i), Item::Type::file, randomBytes(64 << 10, i)});
  }
  makeArchive(documents("many.tar"), "tar", items);
  // The cancel is handled right after the extraction is handed to a worker: it stops there.
  const std::string extracting = host.send(
      "extract", {{"path", "many.tar"}, {"directory", "DOCUMENTS"}, {"to", "out"}, {"id", "job"}});
  json cancelled = host.call("cancel", {{"id", "job"}});
  EXPECT_EQ(cancelled["data"], (json{{"cancelled", true}})) << cancelled.dump();
  // The cancelled call still gets its own answer, a rejection, apart from the answer to "cancel".
  json result = host.resultOf(extracting);
  EXPECT_EQ(codeOf(result), fileCode(21)) << result.dump();
  EXPECT_EQ(messageOf(result), "The operation was cancelled.");
  EXPECT_EQ(documentsNames(), std::set<std::string>{"many.tar"});
  // Once the operation has ended its id is unknown again. Cancelling it then is no error and just
  // reports false.
  json nothing = host.call("cancel", {{"id", "job"}});
  EXPECT_EQ(nothing["data"], (json{{"cancelled", false}}));
}

TEST_F(Archives, ProgressIsReportedForAnId) {
  makeArchive(documents("p.zip"), "zip", {{"a.bin", Item::Type::file, randomBytes(8192, 4)}});
  // Sent without waiting, so that the event can be awaited first and the result fetched
  // afterwards.
  const std::string extracting = host.send(
      "extract", {{"path", "p.zip"}, {"directory", "DOCUMENTS"}, {"to", "out"}, {"id", "p1"}});
  json progress = host.nextEvent("extractProgress",
                                 [](const json& data) { return data.value("id", "") == "p1"; });
  ASSERT_FALSE(progress.is_null());
  // The unpacked size of a.bin, not the size of the zip.
  EXPECT_EQ(progress.value("totalBytes", 0), 8192);
  EXPECT_TRUE(host.resultOf(extracting).value("success", false));
}

TEST_F(Archives, EachFormatRoundTripsNamesBytesModesAndLinks) {
  fs::create_directories(documents("d/sub"));
  fs::create_directories(documents("d/empty"));
  std::ofstream(documents("d/a.txt")) << "hello";
  std::ofstream(documents("d/sub/b.bin"), std::ios::binary) << randomBytes(100 << 10, 5);
  std::ofstream(documents("d/run.sh")) << "#!/bin/sh\n";
  fs::permissions(documents("d/run.sh"), static_cast<fs::perms>(0755));
  fs::permissions(documents("d/sub/b.bin"), static_cast<fs::perms>(0600));
  fs::permissions(documents("d/empty"), static_cast<fs::perms>(0750));
  fs::create_symlink("sub/b.bin", documents("d/link"));
  // Recorded after the modes are set, so the comparison at the end covers them too.
  const auto original = treeOf(documents("d"));

  for (const std::string format : {"zip", "tar", "tar.gz", "tar.zst"}) {
    SCOPED_TRACE(format);
    const std::string archive = "d." + format;
    json packed = compress("d", archive, format);
    ASSERT_TRUE(packed.value("success", false)) << packed.dump();
    EXPECT_EQ(packed["data"].value("entries", 0), 7);  // d, its 5 items and sub/b.bin
    // For "compress" the bytes are the size of the finished archive; for "extract", further down,
    // they are what was unpacked.
    EXPECT_EQ(packed["data"].value("bytes", 0),
              static_cast<int>(fs::file_size(documents(archive))));
    // The parent "x" does not exist in the first round, so this also covers a destination whose
    // parent is missing.
    json unpacked = extract(archive, "x/" + format);
    ASSERT_TRUE(unpacked.value("success", false)) << unpacked.dump();
    EXPECT_EQ(unpacked["data"].value("entries", 0), 7);
    // a.txt has 5 bytes, b.bin 102,400 and run.sh 10, together 102,415. Directories and the link
    // add nothing.
    EXPECT_EQ(unpacked["data"].value("bytes", 0), 5 + (100 << 10) + 10);
    // The archive keeps "d" itself as its top entry, so the tree sits one level below the
    // destination.
    EXPECT_EQ(treeOf(documents("x/" + format + "/d")), original);
    // The archive from the start of this round is still there, so packing again is refused until
    // "overwrite" is given.
    EXPECT_EQ(codeOf(compress("d", archive, format)), fileCode(20));
    EXPECT_TRUE(compress("d", archive, format, {{"overwrite", true}}).value("success", false));
  }
  // An unknown format and a missing source are told apart by their codes.
  EXPECT_EQ(codeOf(compress("d", "d.rar", "rar")), fileCode(5));
  EXPECT_EQ(codeOf(compress("nope", "n.zip", "zip")), fileCode(8));
}

}  // namespace
}  // namespace mev::testing
