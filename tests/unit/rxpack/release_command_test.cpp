#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pack/pack_format.h"
#include "pack/pack_index.h"
#include "pack/pack_unpacker.h"
#include "cdn_tree.h"
#include "platform/crypto.h"
#include "release/hex_text.h"
#include "release_store.h"
#include "rxpack_commands.h"
#include "support/temp_dir.h"
#include "test_program.h"

namespace fs = std::filesystem;

namespace {

using TREE = std::map<std::string, std::string>; // name -> content

// Version 1; 2 adds a map and drops an old one; 3 changes a file and adds a folder.
const TREE kVersion1 = {{"data/config.txt", "cfg1"}, {"maps/old.map", "old"}, {"maps/town.map", "town"}};
const TREE kVersion2 = {{"data/config.txt", "cfg1"}, {"maps/new.map", "new"}, {"maps/town.map", "town"}};
const TREE kVersion3 = {
    {"data/config.txt", "cfg3"}, {"maps/new.map", "new"}, {"maps/town.map", "town"}, {"sounds/a.wav", "wav"}};

struct RUN {
    int status;
    std::string out, err;
};

RUN Rxpack(const std::vector<std::string>& args)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RUN run;
    run.status = CommandRelease(args);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

void Plant(const std::string& dir, const TREE& tree)
{
    for (const auto& [name, content] : tree) {
        fs::create_directories(fs::path(dir + "/" + name).parent_path());
        ASSERT_TRUE(WriteWholeFile(dir + "/" + name, content));
    }
}

// Every file below dir with its content ("" when dir is missing).
TREE Snapshot(const std::string& dir)
{
    TREE tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string content;
        if (it->is_regular_file())
            ReadWholeFile(it->path().string(), &content);
        tree[fs::path(it->path()).lexically_relative(dir).generic_string()] = content;
    }
    return tree;
}

// A store with versions 1 and 2 and the game folders of 1, 2 and 3.
class ReleaseCommand : public testing::Test {
protected:
    void SetUp() override
    {
        Plant(g[0], kVersion1);
        Plant(g[1], kVersion2);
        Plant(g[2], kVersion3);
        ASSERT_EQ(Rxpack({"--store", store, "--version", "1", g[0]}).status, 0);
        ASSERT_EQ(Rxpack({"--store", store, "--version", "2", g[1]}).status, 0);
    }

    TEMP_DIR dir;
    const std::string store = dir / "store";
    const std::string g[3] = {dir / "g1", dir / "g2", dir / "g3"};
};

struct ENTRY {
    std::string name;
    uint32_t kind;
};

std::vector<ENTRY> Entries(const std::string& package, uint32_t* flags)
{
    PACK_INDEX index;
    std::string error;
    EXPECT_TRUE(index.Load(package, &error)) << error;
    *flags = index.Flags();
    std::vector<ENTRY> entries;
    for (const PACK_INDEX_ENTRY& e : index.m_Entries)
        entries.push_back({e.name, e.kind});
    return entries;
}

bool operator==(const ENTRY& a, const ENTRY& b)
{
    return a.name == b.name && a.kind == b.kind;
}

void PrintTo(const ENTRY& e, std::ostream* os)
{
    *os << e.name << ":" << e.kind;
}

} // namespace

TEST_F(ReleaseCommand, RefusesEachCaseAndWritesNothing)
{
    const std::string updater = dir / "UpdaterNew.exe", old = dir / "old.exe", plain = dir / "plain.exe";
    ASSERT_TRUE(WriteWholeFile(updater, test_program::Updater(1100)));
    ASSERT_TRUE(WriteWholeFile(old, test_program::Updater(1000)));
    test_program::VERSION_RESOURCE none;
    none.withResource = false;
    ASSERT_TRUE(WriteWholeFile(plain, test_program::Program(none)));
    const std::string reserved = dir / "reserved", twins = dir / "twins", nested = dir / "nested",
                      foreign = dir / "foreign", newer = dir / "newer";
    Plant(reserved, kVersion3);
    ASSERT_TRUE(WriteWholeFile(reserved + "/version.txt", "3"));
    Plant(twins, kVersion3);
    Plant(twins, {{"Maps/Town.map", "twin"}});
    Plant(nested, kVersion3);
    Plant(foreign, {{"notes.txt", "mine"}});
    ASSERT_TRUE(WriteWholeFile(dir / "news.txt", std::string("news\0", 5)));
    Plant(newer, {{"velgrim-store.txt", "velgrim-store 2\n"}});
    // Version 3 with an updater, so that the next must bring a higher one.
    const std::string offered = dir / "offered";
    fs::copy(store, offered, fs::copy_options::recursive);
    ASSERT_EQ(Rxpack({"--store", offered, "--version", "3", "--updater", updater, g[2]}).status, 0);
    Plant(dir / "g4", kVersion3);
    ASSERT_TRUE(WriteWholeFile(dir / "g4/maps/town.map", "town4"));

    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {"not above the newest", {"--store", store, "--version", "2", g[2]}, "version 2 is not above 2, the newest"},
        {"below the newest", {"--store", store, "--version", "1", g[2]}, "version 1 is not above 2"},
        {"empty release", {"--store", store, "--version", "3", g[1]}, "no file differs from version 2: an empty release"},
        {"reserved name", {"--store", store, "--version", "3", reserved}, "\"version.txt\" is a name the launcher keeps"},
#ifndef _WIN32
        {"case twins", {"--store", store, "--version", "3", twins}, "name one file on Windows"},
#endif
        {"updater without a version resource", {"--store", store, "--version", "3", "--updater", plain, g[2]},
         "has no version resource"},
        {"updater that is no program", {"--store", store, "--version", "3", "--updater", g[2] + "/maps/new.map", g[2]},
         "is not a Windows program"},
        {"updater below the offers", {"--store", store, "--version", "3", "--updater", old, g[2]},
         "says it is updater version 1000; launchers take an updater from version 1024 on"},
        {"updater not above the last", {"--store", offered, "--version", "4", "--updater", updater, dir / "g4"},
         "is updater version 1100, not above version 3's updater 1100"},
        {"store of a newer rxpack", {"--store", newer, "--version", "1", g[0]},
         "was written by a newer rxpack (store format 2, this rxpack knows 1)"},
        {"not a store", {"--store", foreign, "--version", "1", g[0]}, "is not a release store"},
        {"store inside the game", {"--store", nested + "/store", "--version", "1", nested}, "lies inside the game folder"},
        {"no game folder", {"--store", store, "--version", "3", dir / "missing"}, "is not a directory"},
        {"info that is no file", {"--store", store, "--version", "3", "--info", dir / "offered/objects", g[2]},
         "cannot be read"},
        {"info with a NUL", {"--store", store, "--version", "3", "--info", dir / "news.txt", g[2]}, "holds a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string storeDir = c.args[1];
        const TREE before = Snapshot(storeDir);
        const RUN run = Rxpack(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Snapshot(storeDir), before);
    }
}

TEST_F(ReleaseCommand, DryRunAndJsonSayWhatEachPackageHolds)
{
    const TREE before = Snapshot(store);
    const RUN text = Rxpack({"--store", store, "--version", "3", "--dry-run", g[2]});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "version 3: 4 files, 14 bytes; no updater offered\n"
                        "from 1: Velgrim_patch.from-1.rxpack, 241 bytes, 2 added, 1 changed, 1 removed\n"
                        "  + maps/new.map\n"
                        "  + sounds/a.wav\n"
                        "  * data/config.txt\n"
                        "  - maps/old.map\n"
                        "from 2: Velgrim_patch.from-2.rxpack, 148 bytes, 1 added, 1 changed, 0 removed\n"
                        "  + sounds/a.wav\n"
                        "  * data/config.txt\n"
                        "cumulative: Velgrim_patch.rxpack, 196 bytes, 3 files\n"
                        "full: Velgrim_patch.full.rxpack, 246 bytes, 4 files\n"
                        "dry run: nothing written\n");
    const RUN json = Rxpack({"--store", store, "--version", "3", "--dry-run", "--json", "--keep", "1", g[2]});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "{\"version\":3,\"store\":\"" + store +
                            "\",\"dry_run\":true,\"files\":4,\"bytes\":14,\"updater_version\":0,\"packages\":["
                            "{\"base\":2,\"file\":\"Velgrim_patch.from-2.rxpack\",\"bytes\":148,\"added\":"
                            "[\"sounds/a.wav\"],\"changed\":[\"data/config.txt\"],\"removed\":[]},"
                            "{\"base\":\"cumulative\",\"file\":\"Velgrim_patch.rxpack\",\"bytes\":148,\"files\":"
                            "[\"data/config.txt\",\"sounds/a.wav\"]},"
                            "{\"base\":\"full\",\"file\":\"Velgrim_patch.full.rxpack\",\"bytes\":246,\"files\":"
                            "[\"data/config.txt\",\"maps/new.map\",\"maps/town.map\",\"sounds/a.wav\"]}],"
                            "\"variants\":[],\"signed\":[],\"cdn_new\":[]}\n");
    EXPECT_EQ(Snapshot(store), before);

    // What the dry run said is what the real run writes.
    const RUN real = Rxpack({"--store", store, "--version", "3", g[2]});
    ASSERT_EQ(real.status, 0) << real.err;
    for (const auto& [name, bytes] : {std::pair<std::string, uint64_t>{"Velgrim_patch.from-1.rxpack", 241},
                                      {"Velgrim_patch.from-2.rxpack", 148},
                                      {"Velgrim_patch.rxpack", 196},
                                      {"Velgrim_patch.full.rxpack", 246}})
        EXPECT_EQ(fs::file_size(store + "/serve/" + name), bytes) << name;
}

TEST_F(ReleaseCommand, PackagesHoldWhatEachVersionLacks)
{
    ASSERT_EQ(Rxpack({"--store", store, "--version", "3", g[2]}).status, 0);
    constexpr uint32_t F = pack_format::kEntryKindFile, R = pack_format::kEntryKindRemoval;
    const struct {
        const char* package;
        uint32_t flags;
        std::vector<ENTRY> entries;
    } cases[] = {
        {"Velgrim_patch.from-1.rxpack", pack_format::kFlagRemovals,
         {{"data/config.txt", F}, {"maps/new.map", F}, {"maps/old.map", R}, {"sounds/a.wav", F}}},
        {"Velgrim_patch.from-2.rxpack", 0, {{"data/config.txt", F}, {"sounds/a.wav", F}}},
        {"Velgrim_patch.rxpack", 0, {{"data/config.txt", F}, {"maps/new.map", F}, {"sounds/a.wav", F}}},
        {"Velgrim_patch.full.rxpack", 0,
         {{"data/config.txt", F}, {"maps/new.map", F}, {"maps/town.map", F}, {"sounds/a.wav", F}}},
    };
    for (const auto& c : cases) {
        uint32_t flags = 99;
        EXPECT_EQ(Entries(store + "/serve/" + c.package, &flags), c.entries) << c.package;
        EXPECT_EQ(flags, c.flags) << c.package;
    }
    std::string conf;
    ASSERT_TRUE(ReadWholeFile(store + "/serve/release.conf", &conf));
    EXPECT_NE(conf.find("game_version = 3\nupdater_version = 0\n"), std::string::npos) << conf;

    // Each content once: cfg1, old, town, new, cfg3, wav.
    size_t objects = 0;
    for (const auto& [name, content] : Snapshot(store + "/objects"))
        objects += content.empty() ? 0 : 1;
    EXPECT_EQ(objects, 6u);
    RELEASE_STORE reopened(store);
    std::string error;
    ASSERT_TRUE(reopened.Open(&error)) << error;
    ASSERT_EQ(reopened.Versions().size(), 3u);
    EXPECT_EQ(reopened.Newest()->files.size(), kVersion3.size());
    // Nothing of the run is left beside the store's own folders.
    for (const auto& entry : fs::directory_iterator(store))
        EXPECT_TRUE(entry.path().filename() == "serve" || entry.path().filename() == "objects" ||
                    entry.path().filename() == "versions" || entry.path().filename() == "velgrim-store.txt" ||
                    entry.path().filename() == "cdn")
            << entry.path();
}

TEST_F(ReleaseCommand, ThePlainUnpackerBringsVersion1To3WithTheCumulativePackage)
{
    ASSERT_EQ(Rxpack({"--store", store, "--version", "3", g[2]}).status, 0);
    const std::string player = dir / "player";
    Plant(player, kVersion1);
    ASSERT_TRUE(WriteWholeFile(player + "/settings.ini", "mine"));
    PACK_UNPACKER unpacker;
    ASSERT_EQ(unpacker.Unpack((store + "/serve/Velgrim_patch.rxpack").c_str(), player.c_str(), nullptr), UNPACK_OK);
    TREE expected = kVersion3;
    expected["maps/old.map"] = "old"; // a plain package removes nothing
    expected["settings.ini"] = "mine";
    TREE got;
    for (const auto& [name, content] : Snapshot(player))
        if (!fs::is_directory(player + "/" + name))
            got[name] = content;
    EXPECT_EQ(got, expected);
}

TEST_F(ReleaseCommand, AFailedRunLeavesTheVersionsItHadAndNoHalfRelease)
{
    // Where the release directory goes there is a file: publishing fails at the last step.
    fs::remove_all(store + "/serve");
    ASSERT_TRUE(WriteWholeFile(store + "/serve", "in the way"));
    const RUN run = Rxpack({"--store", store, "--version", "3", g[2]});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("is not a directory; version 3 is not recorded (the store keeps the versions it had)"),
              std::string::npos)
        << run.err;
    RELEASE_STORE reopened(store);
    std::string error;
    ASSERT_TRUE(reopened.Open(&error)) << error;
    ASSERT_EQ(reopened.Versions().size(), 2u);
    EXPECT_EQ(reopened.Newest()->version, 2u);
    for (const auto& entry : fs::directory_iterator(store))
        EXPECT_EQ(entry.path().filename().string().find("serve."), std::string::npos) << entry.path();
    // The next run, with the way clear, records 3.
    fs::remove(store + "/serve");
    EXPECT_EQ(Rxpack({"--store", store, "--version", "3", g[2]}).status, 0);
}

namespace {

std::string Sha256Hex(const std::string& bytes)
{
    SHA256_STREAM sha;
    uint8_t digest[SHA256_DIGEST_SIZE];
    EXPECT_TRUE(sha.Update(bytes.data(), bytes.size()) && sha.Final(digest));
    return HexLower(digest, sizeof(digest));
}

// The serve dir's packages by their hash.
std::map<std::string, std::string> ServedByHash(const std::string& serve)
{
    std::map<std::string, std::string> served;
    for (const auto& [name, bytes] : Snapshot(serve))
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".rxpack") == 0)
            served[Sha256Hex(bytes)] = name;
    return served;
}

} // namespace

TEST_F(ReleaseCommand, TheCdnTreeHoldsEveryPackageUnderItsHashAndNeverOverwritesOne)
{
    const std::string objects = store + "/cdn/objects";
    const TREE before = Snapshot(objects);
    const std::string spare = dir / "spare";
    fs::copy(store, spare, fs::copy_options::recursive);
    const RUN run = Rxpack({"--store", store, "--version", "3", g[2]});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::map<std::string, std::string> served = ServedByHash(store + "/serve");
    ASSERT_EQ(served.size(), 4u);
    EXPECT_NE(run.out.find("CDN tree " + store + "/cdn: 4 new objects\n"), std::string::npos) << run.out;
    // Version 2's objects stay beside 3's, each its name's bytes; 3's share the serve dir's files.
    const TREE after = Snapshot(objects);
    EXPECT_EQ(after.size(), before.size() + served.size());
    for (const auto& [name, bytes] : after)
        EXPECT_EQ(Sha256Hex(bytes), name);
    for (const auto& [hash, name] : served) {
        EXPECT_EQ(after.count(hash), 1u) << name;
        EXPECT_TRUE(fs::equivalent(objects + "/" + hash, store + "/serve/" + name)) << name;
    }

    // In the spare store one of 3's names already holds other bytes: never overwritten.
    const std::string damaged = spare + "/cdn/objects/" + served.begin()->first;
    ASSERT_TRUE(WriteWholeFile(damaged, "other bytes"));
    const RUN refused = Rxpack({"--store", spare, "--version", "3", g[2]});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(damaged + " holds other bytes than its name says"), std::string::npos) << refused.err;
    std::string kept;
    EXPECT_TRUE(ReadWholeFile(damaged, &kept));
    EXPECT_EQ(kept, "other bytes");
    RELEASE_STORE reopened(spare);
    std::string error;
    ASSERT_TRUE(reopened.Open(&error)) << error;
    EXPECT_EQ(reopened.Newest()->version, 2u);
}

TEST(MirrorOptions, OnlyWebAddressesOfAHostAreTaken)
{
    const struct {
        std::vector<std::string> args;
        const char* error; // "" taken
        std::vector<std::string> mirrors;
    } cases[] = {
        {{"--mirror", "https://cdn.example.com/velgrim/", "--mirror=http://10.0.0.5:8080"}, "",
         {"https://cdn.example.com/velgrim/", "http://10.0.0.5:8080"}},
        {{"--mirror", "ftp://cdn.example.com/"}, "not an http:// or https:// URL", {}},
        {{"--mirror", "https://"}, "needs a host", {}},
        {{"--mirror", "https://user:secret@cdn.example.com/"}, "no user part (user@host)", {}},
        {{"--mirror", "https://cdn.example.com/a b/"}, "only printable ASCII without blanks", {}},
        {{"--mirror", "https://cdn.example.com/?v=1"}, "no query or fragment", {}},
        {{"--mirror", "https://cdn.example.com/" + std::string(500, 'x')}, "longer than 512 bytes", {}},
        {{"--mirror", "http://a/", "--mirror", "http://a/"}, "is given twice", {}},
        {{"--mirror"}, "--mirror needs a value", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"game/"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> mirrors;
        std::string error;
        const bool taken = TakeMirrorOptions(&args, &mirrors, &error);
        EXPECT_EQ(taken, *c.error == '\0') << c.args[0];
        if (taken) {
            EXPECT_EQ(mirrors, c.mirrors);
            EXPECT_EQ(args, std::vector<std::string>{"game/"});
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    std::vector<std::string> many, mirrors;
    for (int i = 0; i <= 16; ++i)
        many.push_back("--mirror=http://m" + std::to_string(i) + "/");
    std::string error;
    EXPECT_FALSE(TakeMirrorOptions(&many, &mirrors, &error));
    EXPECT_EQ(error, "at most 16 mirrors");
}

TEST_F(ReleaseCommand, MirrorsGoOnlyIntoASignedManifest)
{
    testing::internal::CaptureStderr();
    const int status = CommandRelease({"--store", store, "--version", "3", "--mirror", "https://cdn/", g[2]});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("--mirror goes with --key"), std::string::npos) << err;
}
