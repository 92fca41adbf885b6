// The table inside the process: monikers, item texts, registration and the names and directory
// checks that publishing relies on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/com/rot_client.h"
#include "platform/com/rot_paths.h"
#include "tests/unit/platform/com/rot_fixture.h"
#include "tools/graphs/json.h"

namespace com {
namespace {

using testing::DescribedObject;
using testing::PlainObject;
using testing::RotTest;

// The padded pointers have 16 digits, two for each of 8 bytes.
static_assert(sizeof(void*) == 8, "the expected texts below are those of a 64-bit build");

// The pointer is padded with zeros and the process id is not, both in upper-case hex: 0x16A2F0
// becomes 000000000016A2F0, and 500 becomes 1F4. Null and the largest values check both ends of
// the range.
TEST(GraphItemText, PadsThePointerToItsWidthAndKeepsThePidShort) {
    struct Case {
        uintptr_t pointer;
        uint32_t pid;
        const char* text;
    } cases[] = {
        {0x16A2F0, 500, "FilterGraph 000000000016A2F0 pid 1F4"},
        {0, 1, "FilterGraph 0000000000000000 pid 1"},
        {0x7FFDE3C0A0B8, 0x3039, "FilterGraph 00007FFDE3C0A0B8 pid 3039"},
        {UINTPTR_MAX, UINT32_MAX, "FilterGraph FFFFFFFFFFFFFFFF pid FFFFFFFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GraphItemText(reinterpret_cast<const void*>(c.pointer), c.pid), c.text);
}

TEST(ItemMoniker, DisplayNameIsTheDelimiterThenTheItem) {
    ComPtr<IMoniker> moniker;
    ASSERT_EQ(CreateItemMoniker("!", "FilterGraph 000000000016A2F0 pid 1F4", moniker.Put()), S_OK);
    std::string name, delimiter, item;
    EXPECT_EQ(moniker->GetDisplayName(&name), S_OK);
    EXPECT_EQ(name, "!FilterGraph 000000000016A2F0 pid 1F4");
    EXPECT_EQ(moniker->GetItem(&delimiter, &item), S_OK);
    EXPECT_EQ(delimiter, "!");
    EXPECT_EQ(item, "FilterGraph 000000000016A2F0 pid 1F4");
    EXPECT_EQ(moniker->GetDisplayName(nullptr), E_POINTER);

    // A plain copy of the pointer without a reference of its own: the failing call may overwrite
    // it with null, and `moniker` still owns the object.
    IMoniker* out = moniker.Get();
    EXPECT_EQ(CreateItemMoniker("!", "", &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CreateItemMoniker("!", "x", nullptr), E_POINTER);
}

// Compares the count of live objects before and after each test, so a reference that the table or
// a failed call keeps by mistake fails the test that caused it.
class Table : public RotTest {
protected:
    void SetUp() override {
        RotTest::SetUp();
        ASSERT_EQ(GetRunningObjectTable(0, &table_), S_OK);
    }
    // The test body's own pointers are gone by now, and the base class has run the queued tasks,
    // so objects still counted are held elsewhere.
    void TearDown() override {
        RotTest::TearDown();
        EXPECT_EQ(LiveObjects(), before_);
    }
    ComPtr<IMoniker> Moniker(const std::string& item) {
        ComPtr<IMoniker> m;
        EXPECT_EQ(CreateItemMoniker("!", item, m.Put()), S_OK);
        return m;
    }

    // A plain pointer that is never released here.
    IRunningObjectTable* table_ = nullptr;
    // Taken when the fixture is constructed, before SetUp and before the test makes an object.
    int64_t before_ = LiveObjects();
};

// The table holds its own reference from Register to Revoke. The test gives up its pointer in
// between and follows the object through the live count.
TEST_F(Table, KeepsTheObjectFromRegisterUntilRevoke) {
    auto object = MakeObject<PlainObject>();
    // Stays usable after `object` is cleared, but only as long as the table holds the object.
    PlainObject* raw = object.Get();
    auto moniker = Moniker("FilterGraph 1 pid 1");
    uint32_t cookie = 0;
    ASSERT_EQ(table_->Register(0, raw, moniker.Get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    object = nullptr;
    EXPECT_EQ(LiveObjects(), before_ + 2);  // the object lives on in the table, and the moniker

    EXPECT_EQ(table_->IsRunning(moniker.Get()), S_OK);
    ComPtr<IUnknown> found;
    EXPECT_EQ(table_->GetObject(moniker.Get(), found.Put()), S_OK);
    // Objects are compared by identity, as pointers to different interfaces of one object may
    // differ.
    EXPECT_EQ(found.Get(), raw->Identity());
    // This reference must go before Revoke, or the object would outlive it and the count below
    // would be 2 above the start, not 1.
    found = nullptr;

    EXPECT_EQ(table_->Revoke(cookie), S_OK);
    EXPECT_EQ(LiveObjects(), before_ + 1);
    EXPECT_EQ(table_->IsRunning(moniker.Get()), S_FALSE);
    EXPECT_EQ(table_->GetObject(moniker.Get(), found.Put()), MK_E_UNAVAILABLE);
    // A cookie is good for one Revoke; using it again is refused, not ignored.
    EXPECT_EQ(table_->Revoke(cookie), E_INVALIDARG);
}

TEST_F(Table, RefusesBadArgumentsAndOpenAccess) {
    auto object = MakeObject<PlainObject>();
    auto moniker = Moniker("FilterGraph 2 pid 1");
    // Starts at a value other than 0, so the check after the first refusal proves that Register
    // cleared it.
    uint32_t cookie = 7;
    EXPECT_EQ(table_->Register(ROTFLAGS_ALLOWANYCLIENT, object.Get(), moniker.Get(), &cookie),
              E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(table_->Register(0, nullptr, moniker.Get(), &cookie), E_INVALIDARG);
    EXPECT_EQ(table_->Register(0, object.Get(), nullptr, &cookie), E_INVALIDARG);
    EXPECT_EQ(table_->Register(0, object.Get(), moniker.Get(), nullptr), E_INVALIDARG);
    // Failed registrations leave 0, so 0 must never name an entry.
    EXPECT_EQ(table_->Revoke(0), E_INVALIDARG);
    // No published name may exceed what a socket path can hold.
    EXPECT_EQ(table_->Register(0, object.Get(), Moniker(std::string(200, 'x')).Get(), &cookie),
              E_INVALIDARG);
    EXPECT_EQ(GetRunningObjectTable(1, &table_), E_INVALIDARG);
}

TEST_F(Table, ASecondRegistrationOfOneNameKeepsTheEntryUntilBothAreRevoked) {
    auto first = MakeObject<PlainObject>();
    auto second = MakeObject<PlainObject>();
    auto moniker = Moniker("FilterGraph 3 pid 1");
    uint32_t a = 0, b = 0;
    ASSERT_EQ(table_->Register(0, first.Get(), moniker.Get(), &a), S_OK);
    // A taken name still gives a success code and a cookie of its own, so this registration needs
    // its own Revoke.
    ASSERT_EQ(table_->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, second.Get(), moniker.Get(), &b),
              MK_S_MONIKERALREADYREGISTERED);
    EXPECT_NE(a, b);
    struct stat st {};
    EXPECT_EQ(table_->Revoke(a), S_OK);
    // Revoking the first leaves the name running through the second, and the published file has to
    // stay with it.
    EXPECT_EQ(table_->IsRunning(moniker.Get()), S_OK);
    EXPECT_EQ(lstat(EntryPath("FilterGraph 3 pid 1").c_str(), &st), 0);
    EXPECT_EQ(table_->Revoke(b), S_OK);
    // Only the last Revoke of the name removes the file.
    EXPECT_NE(lstat(EntryPath("FilterGraph 3 pid 1").c_str(), &st), 0);
}

TEST_F(Table, AnUnusableDirectoryKeepsTheEntryInTheProcess) {
    // Made before the first registration, so the table finds this directory in place and cannot
    // create its own.
    ASSERT_EQ(mkdir(EntryDirectory().c_str(), 0755), 0);  // open to others: refused
    auto object = MakeObject<PlainObject>();
    auto moniker = Moniker("FilterGraph 4 pid 1");
    uint32_t cookie = 0;
    ::testing::internal::CaptureStderr();
    // Publishing is an extra: when it fails, registration succeeds with a warning and the object
    // can still be found inside the process.
    EXPECT_EQ(table_->Register(0, object.Get(), moniker.Get(), &cookie), S_OK);
    std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("open to other users"), std::string::npos) << warning;
    EXPECT_EQ(table_->IsRunning(moniker.Get()), S_OK);
    // Nothing may be written into the refused directory, not even a temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(EntryDirectory()));
    EXPECT_EQ(table_->Revoke(cookie), S_OK);
}

TEST(JsonQuote, AlwaysYieldsJsonThatReadsBackAsTheText) {
    struct Case {
        std::string text;
        std::string quoted;
        std::string read_back;  // what a JSON reader gets
    } cases[] = {
        {"VideoWindow1", "\"VideoWindow1\"", "VideoWindow1"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")", "say \"hi\" \\ bye"},
        {"a\nb\tc\x01", R"("a\nb\tc\u0001")", "a\nb\tc\x01"},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5\"",
         "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        // Stray, overlong and surrogate bytes are not text: each byte is escaped on its own.
        {"x\xFFy", R"("x\u00FFy")", "x\xC3\xBFy"},
        {"\xC0\xAF", R"("\u00C0\u00AF")", "\xC3\x80\xC2\xAF"},
        {"\xED\xA0\x80", R"("\u00ED\u00A0\u0080")", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"\xE2\x82", R"("\u00E2\u0082")", "\xC3\xA2\xC2\x82"},
    };
    for (const Case& c : cases) {
        std::string quoted = JsonQuote(c.text);
        EXPECT_EQ(quoted, c.quoted);
        // Reading the result with the tool's own parser checks that it is JSON to the program that
        // will receive it, not just equal to the expected text.
        auto parsed = graphs::ParseJson(quoted);
        ASSERT_TRUE(parsed.value) << quoted << ": " << parsed.error;
        EXPECT_EQ(parsed.value->string, c.read_back);
    }
}

// Item texts become file names, so a slash, a percent sign, control bytes and bytes beyond ASCII
// are written as % and two upper-case hex digits. A dot is escaped only at the start:
// "../../etc/passwd" becomes "%2E.%2F..%2Fetc%2Fpasswd", one name that is neither hidden nor a
// path.
TEST(EntryName, EveryItemHasOneSafeNameThatDecodesBack) {
    struct Case {
        std::string item;
        std::string name;
    } cases[] = {
        {"FilterGraph 000000000016A2F0 pid 1F4", "FilterGraph 000000000016A2F0 pid 1F4"},
        {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
        {".hidden", "%2Ehidden"},
        {"100%", "100%25"},
        {"line\nbreak", "line%0Abreak"},
        {"Caf\xC3\xA9", "Caf%C3%A9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rot::EncodeEntryName(c.item), c.name);
        // Decoding must give back the exact bytes, since listings show the item and not the file
        // name.
        EXPECT_EQ(rot::DecodeEntryName(c.name), c.item);
    }
    // Names the encoder never makes are not entries: temporary files, other spellings, debris.
    for (const char* name : {"", ".new-12-1", "%41", "%2e", "%2", "%zz", "a/b", "%"})
        EXPECT_FALSE(rot::DecodeEntryName(name)) << name;
}

// Without a runtime folder the entries go to the shared temporary folder, where another user may
// have taken our name first: the table then publishes into a fresh folder of its own, where a
// client finds it, instead of into none.
TEST_F(Table, AFallbackFolderTakenByAnotherUserIsPassedOver) {
    // Copied before the environment changes, since setenv may invalidate the pointer; afterwards
    // `tmp` only tells whether the variable was set.
    const char* tmp = std::getenv("TMPDIR");
    std::string old_tmp = tmp ? tmp : "";
    unsetenv("XDG_RUNTIME_DIR");
    // Stands in for the shared temporary folder, so the test touches nothing outside its own
    // directory.
    setenv("TMPDIR", runtime_dir_.c_str(), 1);
    // The first name the fallback would choose, built from the effective user id.
    std::string taken = runtime_dir_ + "/zavuveraz-" + std::to_string(geteuid());
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    // Only root can give a folder away; for anyone else, one open to others is refused alike.
    if (geteuid() == 0)
        ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
    else
        ASSERT_EQ(chmod(taken.c_str(), 0755), 0);
    // The check returns the reason for a refusal and an empty string for a good directory. This
    // confirms that the folder really is unusable before the table meets it.
    ASSERT_NE(rot::CheckUserDirectory(taken, false), "");

    auto object = MakeObject<PlainObject>();
    const std::string item = "FilterGraph 9 pid 1";
    uint32_t cookie = 0;
    ASSERT_EQ(table_->Register(0, object.Get(), Moniker(item).Get(), &cookie), S_OK);
    // Asked only after registering, because that is when the replacement folder is made.
    std::string dir = rot::UserDirectoryPath();
    EXPECT_NE(dir, taken);
    EXPECT_EQ(rot::CheckUserDirectory(dir, false), "");
    struct stat st {};
    EXPECT_EQ(lstat((dir + "/" + rot::EncodeEntryName(item)).c_str(), &st), 0) << dir;
    // The client side has to reach the same folder by itself; nothing here tells it the path.
    RunningObjectList list = ListRunningObjects();
    EXPECT_EQ(list.error, "");
    EXPECT_EQ(list.items, std::vector<std::string>{item});
    // A second publication finds the same folder rather than making another.
    auto other = MakeObject<PlainObject>();
    uint32_t second = 0;
    ASSERT_EQ(table_->Register(0, other.Get(), Moniker("FilterGraph 10 pid 1").Get(), &second), S_OK);
    EXPECT_EQ(rot::UserDirectoryPath(), dir);
    EXPECT_EQ(ListRunningObjects().items.size(), 2u);

    EXPECT_EQ(table_->Revoke(cookie), S_OK);
    EXPECT_EQ(table_->Revoke(second), S_OK);
    // Both entries are revoked before the variables change back, while the environment still leads
    // to the folder that holds them.
    setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    // A variable that was unset is unset again, as an empty one would not be the same.
    if (tmp)
        setenv("TMPDIR", old_tmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(Table, TheEntryDirectoryMustBeOursAlone) {
    std::string dir = runtime_dir_ + "/d";
    // With false the missing directory is only reported; with true, on the next line, it is
    // created.
    EXPECT_EQ(rot::CheckUserDirectory(dir, false).find("cannot use"), 0u);
    EXPECT_EQ(rot::CheckUserDirectory(dir, true), "");
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    struct Case {
        const char* what;
        // Returns the path because one case, when not run as root, points at an existing directory
        // instead of the one proposed.
        std::function<std::string(const std::string&)> make;  // the path to check
        const char* refusal;
    } cases[] = {
        {"open to the group",
         [](const std::string& p) {
             mkdir(p.c_str(), 0700);
             chmod(p.c_str(), 0750);  // whatever the umask
             return p;
         },
         "open to other users"},
        {"a link to a good one",
         [&](const std::string& p) {
             // The link leads to the directory accepted above, so only the link itself can be the
             // reason for the refusal.
             EXPECT_EQ(symlink(dir.c_str(), p.c_str()), 0);
             return p;
         },
         "not a directory"},
        {"a file",
         [](const std::string& p) {
             // creat returns an open descriptor, which is closed at once; only the file is wanted.
             close(creat(p.c_str(), 0600));
             return p;
         },
         "not a directory"},
        {"someone else's",
         [](const std::string& p) {
             // Only root can give a directory away; anyone else has root's own at hand.
             if (geteuid() != 0) return std::string("/root");
             // Made with the right mode, so the owner is the one thing wrong with it.
             mkdir(p.c_str(), 0700);
             EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0);
             return p;
         },
         "owned by another user"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each case a path that does not exist yet, so none finds the leavings
        // of another.
        std::string path = c.make(runtime_dir_ + "/case" + std::to_string(n++));
        // Even when allowed to create, the check must refuse what already exists and not repair or
        // replace it.
        std::string refusal = rot::CheckUserDirectory(path, true);
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.what << ": " << refusal;
    }
}

}  // namespace
}  // namespace com
