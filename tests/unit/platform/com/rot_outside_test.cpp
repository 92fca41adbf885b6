// The table seen from outside: another process lists and asks the entries through the real
// sockets, with zavuveraz-graphs itself as that process where it can be.
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>

#include "platform/com/apartment.h"
#include "platform/com/main_thread.h"
#include "platform/com/rot_client.h"
#include "platform/com/rot_paths.h"
#include "tests/unit/platform/com/rot_fixture.h"

namespace com {
namespace {

using testing::DescribedObject;
using testing::GraphsTool;
using testing::PlainObject;
using testing::RegisterItem;
using testing::RunProgram;

// Two filters joined by one link that both ends name, plus one unconnected pin, so the tool has to
// print each of its three pin forms.
constexpr char kGraph[] = R"({"state":"running","filters":[
  {"name":"WMASFReader","kind":"ASF Reader","pins":[
    {"id":"Video","direction":"out","type":"video/x-ms-wmv","connected":{"filter":"Video Decoder","pin":"In"}},
    {"id":"Audio","direction":"out","type":"audio/x-wma","connected":null}]},
  {"name":"Video Decoder","kind":"Decoder","pins":[
    {"id":"In","direction":"in","type":"video/x-ms-wmv","connected":{"filter":"WMASFReader","pin":"Video"}}]}]})";

class Outside : public testing::RotTest {
protected:
    // The base class sets the private runtime directory first, so nothing can be published
    // elsewhere.
    void SetUp() override {
        RotTest::SetUp();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    // Reverse order of SetUp: the base class then runs what is still queued and removes the
    // directory.
    void TearDown() override {
        CoUninitialize();
        RotTest::TearDown();
    }
    void Revoke(uint32_t cookie) {
        IRunningObjectTable* table = nullptr;
        ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
        EXPECT_EQ(table->Revoke(cookie), S_OK);
    }
    // lstat looks at the directory entry itself and makes no connection, so checking does not
    // disturb what is being checked.
    static bool Exists(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }
};

TEST_F(Outside, TheToolListsShowsAndThenForgetsARegisteredGraph) {
    auto graph = MakeObject<DescribedObject>(kGraph);
    // The item text holds the object's address and this process's id, which makes it differ from
    // those of other live graphs.
    std::string item = GraphItemText(graph.Get(), static_cast<uint32_t>(getpid()));
    uint32_t cookie = RegisterItem(graph.Get(), item);
    ASSERT_NE(cookie, 0u);

    // RunProgram serves this thread's tasks while the tool runs; without that the show requests
    // below would time out.
    auto list = RunProgram({GraphsTool()});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, item + "\n");

    auto text = RunProgram({GraphsTool(), "show", item});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    for (const char* line : {"State: running\n", "Filter \"WMASFReader\" (ASF Reader)\n",
                             "out pin \"Video\" [video/x-ms-wmv] -> \"Video Decoder\" pin \"In\"\n",
                             "out pin \"Audio\" [audio/x-wma] not connected\n",
                             "in  pin \"In\" [video/x-ms-wmv] <- \"WMASFReader\" pin \"Video\"\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " missing in\n" << text.out;
    EXPECT_EQ(graph->asked_on, std::this_thread::get_id());  // asked on the object's own thread

    auto dot = RunProgram({GraphsTool(), "show", "--dot", item});
    EXPECT_EQ(dot.exit_code, 0) << dot.err;
    EXPECT_EQ(dot.out.rfind("digraph ", 0), 0u) << dot.out;
    // Nodes and ports are numbered from 0 in the order of the description: f0:o0 is the first
    // output of WMASFReader, f1:i0 the first input of the decoder.
    EXPECT_NE(dot.out.find("f0:o0 -> f1:i0 [label=\"video/x-ms-wmv\"];"), std::string::npos) << dot.out;
    // One call for each of the two show commands; listing asks the object nothing.
    EXPECT_EQ(graph->calls, 2);

    Revoke(cookie);
    EXPECT_FALSE(Exists(EntryPath(item)));  // gone at once, not at the next listing
    // Nothing registered is an empty listing, whereas asking for a named entry that is missing is
    // an error with exit code 1.
    EXPECT_EQ(RunProgram({GraphsTool()}).out, "");
    auto missing = RunProgram({GraphsTool(), "show", item});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("no running object \"" + item + "\""), std::string::npos) << missing.err;
}

// A runtime folder deeper than a socket path can name (a deep TMPDIR, say) must neither stop
// the registration nor hide the entry.
TEST_F(Outside, EntriesUnderADeepRuntimeFolderAreListedAndAsked) {
    // The base directory has 24 characters and the two levels add 122, so the path is 146 long
    // before the entry name, beyond the 108 bytes of a socket address on Linux.
    std::string deep = runtime_dir_ + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    ASSERT_TRUE(std::filesystem::create_directories(deep));
    // The child programs inherit this variable, so the tool looks in the same deep folder.
    // TearDown still removes everything, as the folder lies under runtime_dir_.
    setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    auto graph = MakeObject<DescribedObject>(kGraph);
    std::string item = GraphItemText(graph.Get(), static_cast<uint32_t>(getpid()));
    uint32_t cookie = RegisterItem(graph.Get(), item);
    ASSERT_NE(cookie, 0u);
    std::string path = deep + "/zavuveraz/" + rot::EncodeEntryName(item);
    // Guards the test itself: were the path short enough, the checks below would prove nothing
    // about deep folders.
    ASSERT_GT(path.size(), rot::kMaxSocketPath);
    EXPECT_TRUE(Exists(path));

    auto list = RunProgram({GraphsTool()});
    EXPECT_EQ(list.out, item + "\n") << list.err;
    auto text = RunProgram({GraphsTool(), "show", item});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("State: running\n"), std::string::npos) << text.out;
    Revoke(cookie);
    EXPECT_FALSE(Exists(path));
}

TEST_F(Outside, EntriesAreOpenToTheirOwnerOnly) {
    auto graph = MakeObject<DescribedObject>(kGraph);
    uint32_t cookie = RegisterItem(graph.Get(), "FilterGraph 1 pid 1");
    ASSERT_NE(cookie, 0u);
    struct stat dir {}, entry {};
    ASSERT_EQ(lstat(EntryDirectory().c_str(), &dir), 0);
    ASSERT_EQ(lstat(EntryPath("FilterGraph 1 pid 1").c_str(), &entry), 0);
    // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly 0700 and
    // not merely closed to others.
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(entry.st_mode));
    EXPECT_EQ(entry.st_mode & 07777, 0600u);
    EXPECT_EQ(entry.st_uid, geteuid());
    Revoke(cookie);
}

TEST_F(Outside, ObjectsThatCannotDescribeThemselvesAreReportedAsSuch) {
    // Each case is an object and how the tool should report it. Having no description is a normal
    // answer with exit code 0, while a failing Describe, a cut-off text and valid JSON that is an
    // array all end with 1.
    struct Case {
        const char* what;
        ComPtr<IUnknown> object;
        int exit_code;
        std::string expected;  // in stdout for success, in stderr for failure
    } cases[] = {
        {"no description", ComPtr<IUnknown>(MakeObject<PlainObject>()), 0, "does not describe itself"},
        {"failing", ComPtr<IUnknown>(MakeObject<DescribedObject>("", E_ACCESSDENIED)), 1,
         ErrorText(E_ACCESSDENIED) + " (0x80070005)"},
        {"malformed", ComPtr<IUnknown>(MakeObject<DescribedObject>(R"({"state":)")), 1,
         "malformed description"},
        {"not an object", ComPtr<IUnknown>(MakeObject<DescribedObject>("[1,2]")), 1,
         "is not a JSON object"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The item need not look like a graph's text; a name per case keeps the entries apart.
        std::string item = std::string("Entry ") + c.what;
        uint32_t cookie = RegisterItem(c.object.Get(), item);
        auto shown = RunProgram({GraphsTool(), "show", item});
        EXPECT_EQ(shown.exit_code, c.exit_code);
        // Success is explained on standard output and failure on standard error, so the text is
        // looked for only where it belongs.
        const std::string& where = c.exit_code == 0 ? shown.out : shown.err;
        EXPECT_NE(where.find(c.expected), std::string::npos) << where;
        Revoke(cookie);
    }
}

TEST_F(Outside, AMainThreadThatDoesNotAnswerGivesTheClientAnErrorNotAHang) {
    auto graph = MakeObject<DescribedObject>(kGraph);
    uint32_t cookie = RegisterItem(graph.Get(), "Busy graph");
    // With no tasks served, the request reaches the queue and stays there, just as when the main
    // thread is busy.
    auto shown = RunProgram({GraphsTool(), "show", "Busy graph"}, /*serve_main_thread=*/false);
    // Exit code 1 shows that the tool gave up by itself; killed at RunProgram's limit it would
    // read -1.
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_NE(shown.err.find("did not answer in time"), std::string::npos) << shown.err;

    // The request still waits in the queue; answering it late reaches nobody and harms nothing.
    EXPECT_EQ(graph->calls, 0);
    RunPendingMainThreadTasks();
    EXPECT_EQ(graph->calls, 1);
    // The late answer must not have spoiled the entry: a new request is served as usual.
    EXPECT_EQ(RunProgram({GraphsTool(), "show", "Busy graph"}).exit_code, 0);
    Revoke(cookie);
}

// Connects to `path`, sends `request`, keeps the connection open and returns all it receives.
std::string Converse(const std::string& path, const std::string& request) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and one byte fewer than its size is copied, so the path stays
    // terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    std::string reply;
    // An empty request also passes: sending 0 bytes returns 0, which equals its size, and the
    // connection then just stays silent. MSG_NOSIGNAL turns a closed peer into an error instead of
    // a signal that ends the test.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[256];
        pollfd p{fd, POLLIN, 0};
        // Reading goes on until the server closes the connection or 10 seconds pass without data,
        // so a server that never replies yields an empty string and not a hang.
        while (poll(&p, 1, 10000) == 1) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

TEST_F(Outside, BadOrSlowRequestsGetAClearErrorAndDoNotHoldOthersUp) {
    auto graph = MakeObject<DescribedObject>(kGraph);
    uint32_t cookie = RegisterItem(graph.Get(), "Graph");
    std::string path = EntryPath("Graph");

    // A client that says nothing holds its connection while a proper request is served.
    auto silent = std::async(std::launch::async, [&] { return Converse(path, ""); });
    // These clients need threads of their own, because this thread must act as the main thread for
    // the tool below. This one stops in mid-word without a newline, so its request never becomes
    // complete.
    auto partial = std::async(std::launch::async, [&] { return Converse(path, "descr"); });
    auto shown = RunProgram({GraphsTool(), "show", "Graph"});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    // get() waits until the server has given up on the client and closed the connection.
    EXPECT_EQ(silent.get(), "ERR request timed out\n");
    EXPECT_EQ(partial.get(), "ERR request timed out\n");

    // No main-thread tasks run during these calls, so the refusals must come from the server
    // without the main thread's help.
    EXPECT_EQ(Converse(path, "hello\n"), "ERR unknown request\n");
    // There is no newline in these 200 bytes: the length alone is refused, without waiting for the
    // end of the line.
    EXPECT_EQ(Converse(path, std::string(200, 'x')), "ERR request too long\n");
    // The whole line has to match; a valid word at its start is not enough.
    EXPECT_EQ(Converse(path, "describe and more\n"), "ERR unknown request\n");
    // Only the tool's proper request reached the object; none of the five bad ones did.
    EXPECT_EQ(graph->calls, 1);
    Revoke(cookie);
}

TEST_F(Outside, EntriesOfEndedProcessesAreNeverListed) {
    // Ends like a crash: its entry stays behind until someone lists.
    auto vanished = RunProgram({ZAV_ROT_HELPER, "vanish"});
    ASSERT_EQ(vanished.exit_code, 0) << vanished.err;
    // The helper prints its item text as one line, and the newline is not part of the name.
    std::string vanished_item = vanished.out.substr(0, vanished.out.find('\n'));
    // Makes sure the stale entry is really there, or its absence after the listing would prove
    // nothing.
    ASSERT_TRUE(Exists(EntryPath(vanished_item)));

    // Ends normally: takes its entry with it.
    auto exited = RunProgram({ZAV_ROT_HELPER, "exit"});
    ASSERT_EQ(exited.exit_code, 0) << exited.err;
    EXPECT_FALSE(Exists(EntryPath(exited.out.substr(0, exited.out.find('\n')))));

    // A live process id whose socket nobody listens on any more.
    std::string deaf_item = GraphItemText(nullptr, static_cast<uint32_t>(getpid()));
    // bind creates the socket file and close leaves it behind. As listen is never called,
    // connecting is refused although the process id in the name is alive.
    int deaf = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, EntryPath(deaf_item).c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(deaf, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(deaf);

    // A live entry among the dead ones shows that the clean-up removes only what nobody serves.
    auto graph = MakeObject<DescribedObject>(kGraph);
    uint32_t cookie = RegisterItem(graph.Get(), "Live graph");
    auto list = RunProgram({GraphsTool()});
    EXPECT_EQ(list.out, "Live graph\n");
    // The listing did more than leave the dead entries out: it removed their files.
    EXPECT_FALSE(Exists(EntryPath(vanished_item)));
    EXPECT_FALSE(Exists(EntryPath(deaf_item)));
    auto show = RunProgram({GraphsTool(), "show", vanished_item});
    EXPECT_EQ(show.exit_code, 1);
    Revoke(cookie);
}

// Raises CAP_DAC_OVERRIDE again after a setuid that kept capabilities: file permissions no
// longer stop us, so only the server's own check of the peer is left.
bool IgnoreFilePermissions() {
    // Version 3 describes the capabilities in two 32-bit halves, hence the array of two below;
    // process id 0 means the caller.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // The current sets are read first so that the write below changes one bit and keeps the rest.
    if (syscall(SYS_capget, &header, data) != 0) return false;
    // CAP_DAC_OVERRIDE is below 32 and so belongs to the first half. Raising it works only while
    // it is still in the permitted set.
    data[0].effective |= 1u << CAP_DAC_OVERRIDE;
    return syscall(SYS_capset, &header, data) == 0;
}

// Runs as user 65534 in a child and reports what it could learn about `item` at `path`.
std::string ProbeAsAnotherUser(const std::string& item, const std::string& path) {
    // The order matters: groups can be changed only while still root, and keeping capabilities
    // must be requested before setuid, which would otherwise clear the permitted set as well.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || prctl(PR_SET_KEEPCAPS, 1) != 0 ||
        setuid(65534) != 0)
        return "cannot become another user";
    prctl(PR_SET_DUMPABLE, 1);  // the sanitizers read /proc/self
    // The list, the description and the plain connect come before the capability is raised, so
    // they meet the file permissions like an ordinary user.
    RunningObjectList list = ListRunningObjects();
    RunningObjectDescription description = DescribeRunningObject(item, 3000);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // errno is saved in the same expression, before close can change it.
    int blocked = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    close(fd);
    if (!IgnoreFilePermissions()) return "cannot raise CAP_DAC_OVERRIDE";
    // Now the connection can get past the file modes, and an empty answer means that the server
    // itself turned the caller away.
    std::string answer = Converse(path, "describe\n");
    // All findings go into one line, so the parent can check them with a single comparison and a
    // failure shows each of them.
    return "listed " + std::to_string(list.items.size()) + ", described " +
           std::to_string(description.status == RunningObjectDescription::Status::kDescribed) +
           ", connect " + std::strerror(blocked) + ", answer \"" + answer + "\"";
}

TEST_F(Outside, AnotherUserCanNeitherListNorAsk) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
    auto graph = MakeObject<DescribedObject>(kGraph);
    uint32_t cookie = RegisterItem(graph.Get(), "Private graph");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // Changing the user cannot be undone here, so it happens in a child process and the test
    // itself stays root.
    pid_t child = fork();
    if (child == 0) {
        std::string result = ProbeAsAnotherUser("Private graph", EntryPath("Private graph"));
        [[maybe_unused]] ssize_t n = write(report[1], result.data(), result.size());
        // _exit keeps the child from returning into its copy of the test runner and reporting the
        // test a second time.
        _exit(0);
    }
    // With this copy closed, read returns 0 once the child has ended, which is how the loop below
    // finishes.
    close(report[1]);
    std::string result;
    char buf[512];
    pollfd p{report[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        RunPendingMainThreadTasks();  // would answer the child if the server let it ask
        // Returns to the queue every 10 ms; a timeout or an interrupted wait just starts another
        // round.
        if (poll(&p, 1, 10) != 1) continue;
        ssize_t n = read(report[0], buf, sizeof buf);
        if (n <= 0) break;
        result.append(buf, static_cast<size_t>(n));
    }
    close(report[0]);
    // The child has not been waited for yet, so its id cannot have passed to another process.
    kill(child, SIGKILL);  // only matters when it hung
    waitpid(child, nullptr, 0);
    EXPECT_EQ(result, "listed 0, described 0, connect Permission denied, answer \"\"");
    // The main thread was serving all the while, so 0 calls means no request got through, not that
    // one went unanswered.
    EXPECT_EQ(graph->calls, 0);
    Revoke(cookie);
}

}  // namespace
}  // namespace com
