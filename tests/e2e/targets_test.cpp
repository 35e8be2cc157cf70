// End-to-end tests of where a write goes: symlinks, devices, FIFOs, hard links,
// folders that take no new files, owners, size limits and interrupts; and of the
// names and the standard output that the program cannot use.
#include "e2e.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Block k of a test demo: the angles k, -k and `roll`, and `size` bytes of k.
demo::file test_demo(int blocks, int size, int track, float roll) {
    demo::file f;
    f.track(track);
    for (int k = 0; k < blocks; ++k)
        f.block({static_cast<float>(k), -static_cast<float>(k), roll},
                demo::bytes(static_cast<std::size_t>(size), static_cast<std::uint8_t>(k)));
    return f;
}

// Everything in `folder` and below it but the program's stdin and stdout, as paths
// relative to it.
std::vector<std::string> contents(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (name != ".stdin" && name != ".stdout")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string text(const demo::bytes& b) {
    return {b.begin(), b.end()};
}

// Where the symlink `p` points; empty when it is no symlink.
std::string link_target(const std::string& p) {
    std::error_code error;
    return fs::read_symlink(p, error).string();
}

bool is_fresh_file(const std::string& name) {
    return name.rfind(".kelvane-", 0) == 0;
}

// Starts the program in `folder` with `input` as its standard input and the
// interrupt signals at their default action, with `args` after its name. Its
// standard output goes to `out`, or to .stdout when that is -1, and its standard
// error to `err` unless that is -1.
pid_t start_program(const std::string& folder, const std::string& input, int out = -1, int err = -1,
                    bool ignore_pipe = false, const std::vector<std::string>& args = {}) {
    if (!demo::file().header(input).save(folder + "/.stdin"))
        return -1;
    std::string words;
    for (const std::string& arg : args)
        words += " '" + arg + "'";
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, SIG_DFL);
    std::signal(SIGPIPE, ignore_pipe ? SIG_IGN : SIG_DFL);
    const int in = open((folder + "/.stdin").c_str(), O_RDONLY);
    if (out < 0)
        out = open((folder + "/.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(folder.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        (err >= 0 && dup2(err, 2) < 0))
        _exit(127);
    const std::string command =
        std::string("exec ") + KELVANE_RUNNER + " '" + KELVANE_BINARY + "'" + words;
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// Waits for the program; its exit status, or 128 + the signal that ended it.
int wait_program(pid_t pid) {
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

class TargetsTest : public Session {
  protected:
    void SetUp() override {
        if (windows_binary())
            GTEST_SKIP() << "a Windows program has no symlinks, devices, FIFOs or signals";
        Session::SetUp();
    }
    void TearDown() override {
        if (!folder.empty())
            clear();
    }

  public:
    using Session::folder;
    using Session::save;

    // Removes the folder, read-only subfolders included, and makes a fresh one.
    void renew() {
        clear();
        folder = make_folder();
    }
    void clear() {
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_directory() && !entry.is_symlink())
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        Session::TearDown();
    }
    // Lets the user nobody into the folder and read the files in it.
    void open_to_all() const {
        fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec,
                        fs::perm_options::add);
    }
    static void give_to_nobody(const std::string& p) {
        const passwd* user = getpwnam("nobody");
        const group* grp = getgrnam("nogroup");
        ASSERT_NE(user, nullptr);
        ASSERT_NE(grp, nullptr);
        ASSERT_EQ(chown(p.c_str(), user->pw_uid, grp->gr_gid), 0);
    }
    void save_old(const std::string& name) const { save(name, demo::file().header(old_bytes)); }
    bool holds(const std::string& name, const std::string& bytes) const {
        return text(demo::read_file(path(name))) == bytes;
    }

    const std::string old_bytes = "old bytes of the file\n";
    int blocks = 200;  // blocks of the demo loaded
    std::string fifo;  // the FIFO read by a reader while the program runs
    std::string piped; // what the reader got
};

// One row: how the folder is made, the name answered, and what must hold afterwards.
struct target_row {
    const char* what;
    std::function<void(TargetsTest&)> prepare;
    std::string name;
    std::string prefix; // shell words in front of the program
    bool succeeds;
    std::function<void(TargetsTest&, const std::string& demo_bytes)> check;
    std::vector<std::string> folder;                     // everything in the folder afterwards
    int interrupt = 0;                                   // a signal sent during the write
    std::function<bool(TargetsTest&)> writing = nullptr; // true once the write has begun
};

// The demo of 40000 blocks of 500 bytes, long enough to write that a signal sent
// as soon as the write begins arrives before it ends.
void save_long_demo(TargetsTest& t) {
    t.blocks = 40000;
    t.save("in.dem", test_demo(t.blocks, 500, 3, 45.0F));
}

bool fresh_file_exists(TargetsTest& t) {
    for (const auto& entry : fs::directory_iterator(t.folder))
        if (is_fresh_file(entry.path().filename().string()))
            return true;
    return false;
}

TEST_F(TargetsTest, WriteGoesWhereTheNamePoints) {
    const std::string nobody = unprivileged();
    const bool root = running_as_root();
    std::vector<std::string> stale;
    for (int k = 0; k < 150; ++k)
        stale.push_back("o.dem.kelvane-" + std::to_string(k));
    std::vector<std::string> with_stale = stale;
    with_stale.insert(with_stale.end(), {"in.dem", "o.dem"});
    std::sort(with_stale.begin(), with_stale.end());

    const std::vector<target_row> rows = {
        {"device node",
         [root](TargetsTest& t) {
             if (root)
                 ASSERT_EQ(mknod(t.path("null.dev").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
             else
                 ASSERT_EQ(symlink("/dev/null", t.path("null.dev").c_str()), 0);
         },
         "null.dev",
         "",
         true,
         [](TargetsTest& t, const std::string&) {
             struct stat info {};
             ASSERT_EQ(stat(t.path("null.dev").c_str(), &info), 0);
             EXPECT_TRUE(S_ISCHR(info.st_mode));
             EXPECT_EQ(info.st_rdev, makedev(1, 3));
         },
         {"in.dem", "null.dev"}},
        {"FIFO with a reader",
         [](TargetsTest& t) {
             ASSERT_EQ(mkfifo(t.path("pipe.dem").c_str(), 0644), 0);
             t.fifo = t.path("pipe.dem");
         },
         "pipe.dem",
         "",
         true,
         [](TargetsTest& t, const std::string& demo_bytes) {
             EXPECT_EQ(t.piped, demo_bytes);
             EXPECT_TRUE(fs::is_fifo(fs::symlink_status(t.path("pipe.dem"))));
         },
         {"in.dem", "pipe.dem"}},
        {"symlink",
         [](TargetsTest& t) {
             t.save_old("real.dem");
             ASSERT_EQ(symlink("real.dem", t.path("link.dem").c_str()), 0);
         },
         "link.dem",
         "",
         true,
         [](TargetsTest& t, const std::string& demo_bytes) {
             EXPECT_TRUE(t.holds("real.dem", demo_bytes));
             EXPECT_EQ(link_target(t.path("link.dem")), "real.dem");
         },
         {"in.dem", "link.dem", "real.dem"}},
        {"chain of symlinks into a subfolder",
         [](TargetsTest& t) {
             fs::create_directory(t.path("sub"));
             t.save_old("sub/real.dem");
             ASSERT_EQ(symlink("real.dem", t.path("sub/inner.dem").c_str()), 0);
             ASSERT_EQ(symlink("sub/inner.dem", t.path("link.dem").c_str()), 0);
         },
         "link.dem",
         "",
         true,
         [](TargetsTest& t, const std::string& demo_bytes) {
             EXPECT_TRUE(t.holds("sub/real.dem", demo_bytes));
             EXPECT_EQ(link_target(t.path("sub/inner.dem")), "real.dem");
         },
         {"in.dem", "link.dem", "sub", "sub/inner.dem", "sub/real.dem"}},
        {"dangling symlink",
         [](TargetsTest& t) { ASSERT_EQ(symlink("made.dem", t.path("link.dem").c_str()), 0); },
         "link.dem",
         "",
         true,
         [](TargetsTest& t, const std::string& demo_bytes) {
             EXPECT_TRUE(t.holds("made.dem", demo_bytes));
             EXPECT_EQ(link_target(t.path("link.dem")), "made.dem");
         },
         {"in.dem", "link.dem", "made.dem"}},
        {"hard link",
         [](TargetsTest& t) {
             t.save_old("a.dem");
             ASSERT_EQ(link(t.path("a.dem").c_str(), t.path("b.dem").c_str()), 0);
         },
         "a.dem",
         "",
         true,
         [](TargetsTest& t, const std::string& demo_bytes) {
             EXPECT_TRUE(t.holds("a.dem", demo_bytes));
             EXPECT_TRUE(t.holds("b.dem", demo_bytes));
             std::error_code error;
             EXPECT_TRUE(fs::equivalent(t.path("a.dem"), t.path("b.dem"), error));
         },
         {"a.dem", "b.dem", "in.dem"}},
        {"writable file in a read-only folder",
         [root](TargetsTest& t) {
             fs::create_directory(t.path("ro"));
             t.save_old("ro/o.dem");
             if (root) {
                 t.open_to_all();
                 TargetsTest::give_to_nobody(t.path("ro/o.dem"));
             }
             fs::permissions(t.path("ro"), fs::perms(0555));
         },
         "ro/o.dem",
         nobody,
         true,
         [](TargetsTest& t, const std::string& demo_bytes) {
             EXPECT_TRUE(t.holds("ro/o.dem", demo_bytes));
         },
         {"in.dem", "ro", "ro/o.dem"}},
        {"file of another owner, written by root",
         [root](TargetsTest& t) {
             t.save_old("o.dem");
             if (root)
                 TargetsTest::give_to_nobody(t.path("o.dem"));
             fs::permissions(t.path("o.dem"), fs::perms(0640));
         },
         "o.dem",
         "",
         true,
         [root](TargetsTest& t, const std::string& demo_bytes) {
             EXPECT_TRUE(t.holds("o.dem", demo_bytes));
             struct stat info {};
             ASSERT_EQ(stat(t.path("o.dem").c_str(), &info), 0);
             EXPECT_EQ(info.st_mode & 07777, 0640U);
             if (root) {
                 EXPECT_EQ(info.st_uid, getpwnam("nobody")->pw_uid);
                 EXPECT_EQ(info.st_gid, getgrnam("nogroup")->gr_gid);
             }
         },
         {"in.dem", "o.dem"}},
        {"size limit with SIGXFSZ at its default",
         [](TargetsTest& t) { t.save_old("o.dem"); },
         "o.dem",
         "ulimit -f 4 && trap - XFSZ &&",
         false,
         [](TargetsTest& t, const std::string&) { EXPECT_TRUE(t.holds("o.dem", t.old_bytes)); },
         {"in.dem", "o.dem"}},
        {"size limit on a file with a second link",
         [](TargetsTest& t) {
             t.save_old("a.dem");
             ASSERT_EQ(link(t.path("a.dem").c_str(), t.path("b.dem").c_str()), 0);
         },
         "a.dem",
         "ulimit -f 4 && trap - XFSZ &&",
         false,
         [](TargetsTest& t, const std::string&) {
             EXPECT_TRUE(t.holds("a.dem", t.old_bytes));
             EXPECT_TRUE(t.holds("b.dem", t.old_bytes));
         },
         {"a.dem", "b.dem", "in.dem"}},
        {"many stale files of earlier writes",
         [&stale](TargetsTest& t) {
             t.save_old("o.dem");
             for (const std::string& name : stale)
                 t.save_old(name);
         },
         "o.dem", "", true,
         [](TargetsTest& t, const std::string& demo_bytes) {
             EXPECT_TRUE(t.holds("o.dem", demo_bytes));
         },
         with_stale},
        {"folder",
         [](TargetsTest& t) { fs::create_directory(t.path("sub")); },
         "sub",
         "",
         false,
         [](TargetsTest& t, const std::string&) { EXPECT_TRUE(fs::is_empty(t.path("sub"))); },
         {"in.dem", "sub"}},
        {"name holding a NUL byte",
         [](TargetsTest&) {},
         std::string("ou\0t.dem", 8),
         "",
         false,
         [](TargetsTest&, const std::string&) {},
         {"in.dem"}},
        {"SIGTERM during a long write to a new name",
         save_long_demo,
         "o.dem",
         "",
         false,
         [](TargetsTest&, const std::string&) {},
         {"in.dem"},
         SIGTERM,
         fresh_file_exists},
        {"SIGINT during a long write over a file",
         [](TargetsTest& t) {
             save_long_demo(t);
             t.save_old("o.dem");
         },
         "o.dem",
         "",
         false,
         [](TargetsTest& t, const std::string&) { EXPECT_TRUE(t.holds("o.dem", t.old_bytes)); },
         {"in.dem", "o.dem"},
         SIGINT,
         fresh_file_exists},
        {"SIGHUP during a long write in place",
         [](TargetsTest& t) {
             save_long_demo(t);
             t.save_old("a.dem");
             ASSERT_EQ(link(t.path("a.dem").c_str(), t.path("b.dem").c_str()), 0);
         },
         "a.dem",
         "",
         false,
         [](TargetsTest& t, const std::string&) {
             EXPECT_TRUE(t.holds("a.dem", t.old_bytes));
             EXPECT_TRUE(t.holds("b.dem", t.old_bytes));
         },
         {"a.dem", "b.dem", "in.dem"},
         SIGHUP,
         [](TargetsTest& t) {
             std::error_code error;
             return fs::file_size(t.path("a.dem"), error) != t.old_bytes.size();
         }},
    };

    for (const target_row& row : rows) {
        SCOPED_TRACE(row.what);
        renew();
        blocks = 200;
        fifo.clear();
        piped.clear();
        row.prepare(*this);
        if (HasFatalFailure())
            return;
        if (row.interrupt == 0)
            save("in.dem", test_demo(blocks, 100, 3, 45.0F));
        open_to_all();
        const std::string input = "in\n-2\n7\n" + row.name + "\n0\n-1\n";
        const std::string demo_bytes =
            text(test_demo(blocks, row.interrupt ? 500 : 100, 7, 0).data());

        std::thread reader;
        if (!fifo.empty())
            reader = std::thread([this] { piped = text(demo::read_file(fifo)); });
        program_run r{};
        if (row.interrupt == 0) {
            r = run(input, row.prefix);
        } else {
            const pid_t pid = start_program(folder, input);
            ASSERT_GT(pid, 0);
            // Waits for the write to begin, or for the program to end, which leaves it
            // unreaped so that the signal cannot reach another process.
            siginfo_t ended{};
            while (!row.writing(*this) &&
                   waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) ==
                       0 &&
                   ended.si_pid == 0)
                std::this_thread::yield();
            kill(pid, row.interrupt);
            r.status = wait_program(pid);
            r.out = text(demo::read_file(path(".stdout")));
            EXPECT_EQ(r.status, 128 + row.interrupt);
        }
        if (reader.joinable()) {
            // A reader still waiting for a writer is let go with an empty read.
            const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (unblock >= 0)
                close(unblock);
            reader.join();
        }

        std::string expected = opening(3, blocks) + block_prompt + "preparing to write..\n" +
                               track_prompt + file_prompt + step_prompt;
        if (row.interrupt == 0)
            expected += std::string(row.succeeds ? "" : "not successful.\n") + chosen(-2) +
                        block_prompt + "ABORTING\n";
        EXPECT_EQ(r.out, expected);
        row.check(*this, demo_bytes);
        EXPECT_EQ(contents(folder), row.folder);
    }
}

using DemoNameTest = Session;

TEST_F(DemoNameTest, NamesThatCannotBeOpenedEndTheProgram) {
    save("in.dem", test_demo(3, 10, 3, 0));
    fs::create_directory(path("folder.dem"));
    const struct {
        std::string typed;
        std::string tried;
    } cases[] = {
        {"missing", "missing.dem"},
        {"folder", "folder.dem"}, // a folder opens for reading on Linux but is no demo
        {std::string("in\0x", 4), std::string("in\0x.dem", 8)}, // would open "in" if cut
    };
    for (const auto& c : cases) {
        const program_run r = run(c.typed + "\n-1\n");
        EXPECT_EQ(r.out, banner + name_prompt + "ERROR: couldn't open " + c.tried + "!\n")
            << c.tried;
        EXPECT_EQ(r.status, 1) << c.tried;
    }
}

TEST_F(TargetsTest, FailedStandardOutputIsReportedWithStatusOne) {
    save("in.dem", test_demo(3, 10, 3, 0));
    enum class sink { file, full_device, closed_pipe };
    const struct {
        sink output;
        std::string error; // what the program prints on standard error
        int status;
    } cases[] = {
        {sink::file, "", 0},
        {sink::full_device, "kelvane: error writing standard output: No space left on device\n", 1},
        {sink::closed_pipe, "kelvane: error writing standard output: Broken pipe\n", 1},
    };
    for (const auto& c : cases) {
        int out = -1;
        if (c.output == sink::file) {
            out = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        } else if (c.output == sink::full_device) {
            out = open("/dev/full", O_WRONLY);
        } else {
            int ends[2] = {-1, -1};
            ASSERT_EQ(pipe(ends), 0);
            close(ends[0]); // no reader: every write fails
            out = ends[1];
        }
        ASSERT_GE(out, 0);
        const int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(err, 0);
        const pid_t pid = start_program(folder, "in\n5\n-1\n", out, err, true);
        close(out);
        close(err);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_program(pid), c.status) << static_cast<int>(c.output);
        EXPECT_EQ(text(demo::read_file(path("err"))), c.error) << static_cast<int>(c.output);
    }
    EXPECT_EQ(text(demo::read_file(path("out"))), opening(3, 3) + block_prompt +
                                                      "Bogus value (5) chosen - doesnt exist!\n" +
                                                      chosen(5) + block_prompt + "ABORTING\n");
}

// The fresh files in `folder`.
std::vector<std::string> fresh_files(const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& name : contents(folder))
        if (is_fresh_file(name))
            names.push_back(name);
    return names;
}

// Runs `edit in.dem -o TARGET --cd CD` in the test's folder without waiting for it,
// its standard output and error thrown away.
pid_t start_edit(TargetsTest& t, const std::string& target, int cd) {
    const int sink = open("/dev/null", O_WRONLY);
    const pid_t pid = start_program(t.folder, "", sink, sink, false,
                                    {"edit", "in.dem", "-o", target, "--cd", std::to_string(cd)});
    close(sink);
    return pid;
}

TEST_F(TargetsTest, TwoWritersAtOnceLeaveWholeOutputs) {
    // Long enough that the two writes overlap unless one waits for the other.
    constexpr int demo_blocks = 4000;
    save("in.dem", test_demo(demo_blocks, 500, 3, 45.0F));
    const std::string one = text(test_demo(demo_blocks, 500, 1, 0).data());
    const std::string two = text(test_demo(demo_blocks, 500, 2, 0).data());
    const struct {
        const char* what;
        std::string second; // the second writer's target; the first writes a.dem
        bool linked;        // a.dem has a second hard link: both write in place
    } modes[] = {
        {"one target, by rename", "a.dem", false},
        {"one target, in place", "a.dem", true},
        // Each write clears the folder of fresh files that no writer holds while the
        // other's fresh file is written, closed and renamed.
        {"two targets in one folder", "c.dem", false},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.what);
        for (int run = 0; run < 20; ++run) {
            std::error_code ignored;
            for (const char* name : {"a.dem", "b.dem", "c.dem"})
                fs::remove(path(name), ignored);
            save_old("a.dem");
            if (mode.linked) {
                ASSERT_EQ(link(path("a.dem").c_str(), path("b.dem").c_str()), 0);
            }
            const pid_t first = start_edit(*this, "a.dem", 1);
            const pid_t second = start_edit(*this, mode.second, 2);
            ASSERT_GT(first, 0);
            ASSERT_GT(second, 0);
            EXPECT_EQ(wait_program(first), 0) << run;
            EXPECT_EQ(wait_program(second), 0) << run;
            const std::string got = text(demo::read_file(path("a.dem")));
            if (mode.second == "a.dem") {
                EXPECT_TRUE(got == one || got == two) << "run " << run << ": a mixed output";
            } else {
                EXPECT_EQ(got, one) << run;
                EXPECT_TRUE(holds(mode.second, two)) << run;
            }
            if (mode.linked) {
                EXPECT_TRUE(holds("b.dem", got)) << run;
            }
            EXPECT_EQ(fresh_files(folder), std::vector<std::string>{}) << run;
        }
    }
}

TEST_F(TargetsTest, AFreshFileThatAKilledWriterLeftIsRemovedByTheNextWrite) {
    save_long_demo(*this);
    const std::string written = text(test_demo(blocks, 500, 3, 0).data());
    int killed = 0; // writers killed while their fresh file was there
    for (int run = 0; run < 20; ++run) {
        save_old("o.dem");
        const pid_t pid =
            start_program(folder, "", -1, -1, false, {"edit", "in.dem", "-o", "o.dem"});
        ASSERT_GT(pid, 0);
        // Stopped once its fresh file is there (or left unreaped once it has ended).
        siginfo_t state{};
        while (fresh_files(folder).empty() &&
               waitid(P_PID, static_cast<id_t>(pid), &state, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               state.si_pid == 0)
            std::this_thread::yield();
        kill(pid, SIGSTOP);
        state = siginfo_t{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &state, WEXITED | WSTOPPED | WNOWAIT), 0);
        // Stopped with its fresh file still there: the writer is in the middle of its write.
        const bool mid_write = state.si_code == CLD_STOPPED && fresh_files(folder).size() == 1;
        kill(pid, SIGKILL);
        const int status = wait_program(pid);
        if (mid_write) {
            ++killed;
            EXPECT_EQ(status, 128 + SIGKILL) << run;
            EXPECT_TRUE(holds("o.dem", old_bytes)) << run;
            EXPECT_EQ(fresh_files(folder).size(), 1U) << run;
        }
        // The next write takes the place of the killed one and removes what it left.
        const program_run next = run_args({"edit", "in.dem", "-o", "o.dem", "--cd", "3"});
        EXPECT_EQ(next.status, 0) << run;
        EXPECT_TRUE(holds("o.dem", written)) << run;
        EXPECT_EQ(fresh_files(folder), std::vector<std::string>{}) << run;
    }
    EXPECT_GT(killed, 0) << "no writer was caught and killed in the middle of its write";
}

TEST_F(TargetsTest, OnlyFreshFilesThatNoLiveWriterHoldsAreRemoved) {
    save("in.dem", test_demo(3, 10, 3, 0));
    const std::string held = ".kelvane-Held01";
    // Names that only look like fresh files stay too.
    const std::vector<std::string> kept = {held, ".kelvane-toolong1", ".kelvane-short",
                                           "x.kelvane-Abc123"};
    for (const std::string& name : kept)
        save_old(name);
    save_old(".kelvane-Stale1");
    save_old(".kelvane-Stale2");
    fs::create_directory(path(".kelvane-Dir001")); // not a file: stays
    // This process holds the lock of one, as a live writer does.
    const int fd = open(path(held).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const program_run r = run_args({"edit", "in.dem", "-o", "o.dem"});
    close(fd);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {".kelvane-Dir001", "in.dem", "o.dem"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(contents(folder), expected);
    EXPECT_TRUE(holds(held, old_bytes));
}

TEST_F(TargetsTest, ADemoIsNotWrittenOntoATerminal) {
    save("in.dem", test_demo(3, 10, 3, 0));
    // A container without /dev/pts has no pseudo-terminal to try.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    const char* const name =
        master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    const int terminal = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (terminal < 0) {
        const int error = errno;
        if (master >= 0)
            close(master);
        GTEST_SKIP() << "no pseudo-terminal can be opened here (" << std::strerror(error)
                     << "; is /dev/pts mounted?)";
    }
    const int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(err, 0);
    const pid_t pid =
        start_program(folder, "", terminal, err, false, {"edit", "in.dem", "-o", "-"});
    close(terminal);
    close(err);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_program(pid), 2);
    EXPECT_EQ(text(demo::read_file(path("err"))),
              "kelvane: edit: a demo is not written to a terminal (redirect standard output, or "
              "give -o OUT)\nTry 'kelvane --help' for more information.\n");
    // Nothing reached the terminal.
    const int flags = fcntl(master, F_GETFL);
    ASSERT_EQ(fcntl(master, F_SETFL, flags | O_NONBLOCK), 0);
    char byte = 0;
    EXPECT_LE(read(master, &byte, 1), 0);
    close(master);
}

} // namespace
} // namespace e2e
