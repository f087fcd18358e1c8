#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <limits>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {
// Guards the four variables below. It is not recursive, so helpers that run while it is held must
// not call the public functions that lock it.
std::mutex gMutex;
fs::path gWorking;
std::string gWorkingError;
// While set, the folder keeps its given name and is made again in place.
bool gWorkingForTesting = false;
fs::path gProgramFolder;

fs::path tempRoot() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t && fs::is_directory(t)) return t;
    return "/tmp";
}

constexpr std::string_view kWorkingPrefix = "bramble-";

/// The process id in a working folder's name "bramble-<pid>-XXXXXX"; 0 when it is not one.
pid_t workingFolderOwnerPid(std::string_view name) {
    if (!name.starts_with(kWorkingPrefix)) return 0;
    name.remove_prefix(kWorkingPrefix.size());
    const auto dash = name.find('-');
    // The id may have at most 10 digits, which also keeps the sum below from overflowing, and
    // exactly 6 characters must follow the dash. "bramble-1234-AbCdEf" gives 1234.
    if (dash == 0 || dash == std::string_view::npos || dash > 10 || name.size() - dash - 1 != 6) return 0;
    long long pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    // Values beyond pid_t are refused rather than cut down to the id of some other process.
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

/// Our own folder as mkdtemp made it: a real folder (no link), ours, private.
bool isPrivateFolder(const fs::path& folder) {
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link to a private folder does not pass;
    // neither does a folder with any group or other permission.
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

/// Removes a folder's content and the folder; read-only entries do not stop it, links are removed,
/// never followed.
void removeTree(const fs::path& folder) {
    std::error_code ec;
    // A folder gets its owner permissions in the loop body, before the increment descends into it;
    // otherwise one without read or search permission could not be emptied.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code ec2;
        if (!it->is_symlink(ec2) && it->is_directory(ec2))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec2);
    }
    // Runs even if the walk stopped early, removing whatever can be removed.
    fs::remove_all(folder, ec);
}

/// Working folders of ours left by programs that are gone (killed, crashed).
void removeStaleWorkingFoldersIn(const fs::path& root) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t pid = workingFolderOwnerPid(it->path().filename().string());
        // Our own id is skipped because that folder may be in use right now.
        if (pid == 0 || pid == ::getpid()) continue;
        if (!processGone(pid)) continue; // alive, or not ours to ask about
        if (isPrivateFolder(it->path())) removeTree(it->path());
    }
}

/// A new private folder; never an existing path. Empty (with gWorkingError set) when none can be made.
fs::path makeWorkingFolder() {
    const fs::path root = tempRoot();
    removeStaleWorkingFoldersIn(root);
    // Later runs read the process id back from this name, so the pattern must stay in step with
    // workingFolderOwnerPid.
    std::string pattern = (root / (std::string(kWorkingPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) { // mkdtemp makes it 0700 and fails rather than reuse
        gWorkingError = "Cannot make a private working folder in " + root.string() + ": " + std::strerror(errno);
        return {};
    }
    gWorkingError.clear();
    return fs::path(pattern);
}
} // namespace

const fs::path& workingFolder() {
    std::lock_guard lock(gMutex);
    // After a failure gWorking stays empty, so the next call tries again.
    if (gWorking.empty()) gWorking = makeWorkingFolder();
    return gWorking;
}

bool ensureWorkingFolder() {
    std::lock_guard lock(gMutex);
    if (gWorkingForTesting) {
        std::error_code ec;
        fs::create_directories(gWorking, ec);
        ::chmod(gWorking.c_str(), 0700);
        return fs::is_directory(gWorking, ec);
    }
    // A folder that vanished or changed is not made again under the same name: someone else may
    // have put something there.
    if (!gWorking.empty() && !isPrivateFolder(gWorking)) gWorking.clear();
    // Reached on first use and also when the check above has dropped the old folder.
    if (gWorking.empty()) gWorking = makeWorkingFolder();
    return !gWorking.empty();
}

std::string workingFolderError() {
    std::lock_guard lock(gMutex);
    return gWorkingError;
}

void removeWorkingFolder() {
    std::lock_guard lock(gMutex);
    if (gWorking.empty()) return;
    removeTree(gWorking);
    // The next use makes a new folder with a new name.
    if (!gWorkingForTesting) gWorking.clear();
}

void setWorkingFolderForTesting(const fs::path& folder) {
    std::lock_guard lock(gMutex);
    gWorking = folder;
    // An empty path switches back to normal mode, and the next use makes a fresh folder.
    gWorkingForTesting = !folder.empty();
}

void removeStaleWorkingFolders() {
    std::lock_guard lock(gMutex);
    removeStaleWorkingFoldersIn(tempRoot());
}

std::uint16_t fileAttributes(const fs::path& path) {
    struct stat st {};
    // A path that cannot be examined reports 0, without any flag. Links are followed.
    if (::stat(path.c_str(), &st) != 0) return 0;
    // Folders carry the folder flag alone, without read-only or hidden.
    if (S_ISDIR(st.st_mode)) return kAttrFolder;
    std::uint16_t a = kAttrArchive;
    // Only the owner's write bit decides; those of group and others are not looked at.
    if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
    auto name = path.filename().string();
    if (!name.empty() && name[0] == '.') a |= kAttrHidden;
    return a;
}

void setFileAttributes(const fs::path& path, std::uint16_t attributes) {
    std::error_code ec;
    // Setting read-only takes the write bit from everyone, while clearing it gives it back to the
    // owner alone. Other attribute bits have no effect here.
    if (attributes & kAttrReadOnly)
        fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, ec);
    else
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
}

void clearReadOnly(const fs::path& path) {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
}

bool isFile(const fs::path& path) {
    std::error_code ec;
    auto st = fs::status(path, ec);
    // Anything that exists and is not a folder counts, devices and pipes included; a dangling link
    // does not.
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool isFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string fileKindText(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    return "not a regular file";
}

std::string inputProblem(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "no such file";
        if (errno == EACCES) return "permission denied";
        return std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (!S_ISREG(st.st_mode)) return "not a regular file (" + fileKindText(st.st_mode) + ")";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == EACCES ? std::string("permission denied") : std::string(std::strerror(errno));
    ::close(fd);
    return {};
}

// Builds the path from the text of the name alone, without looking at the disk, and takes both
// slashes as separators. Under /out the name a\b/./c.txt gives /out/a/b/c.txt.
std::optional<fs::path> safeJoin(const fs::path& destination, std::string_view entryName) {
    if (entryName.empty()) return std::nullopt;
    if (entryName.front() == '/' || entryName.front() == '\\') return std::nullopt;
    // Refuses drive prefixes such as C:, and with them any name whose second character is a colon.
    if (entryName.size() >= 2 && entryName[1] == ':') return std::nullopt;
    fs::path out = destination;
    std::size_t start = 0;
    bool any = false;
    while (start <= entryName.size()) {
        auto end = entryName.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = entryName.size();
        auto part = entryName.substr(start, end - start);
        // One parent step refuses the whole name, even if later parts would lead back inside.
        if (part == "..") return std::nullopt;
        // System calls end a path at the first NUL, so the file made would have a different name
        // from the one checked.
        if (part.find('\0') != std::string_view::npos) return std::nullopt;
        if (!part.empty() && part != ".") {
            out /= std::string(part);
            any = true;
        }
        start = end + 1;
    }
    // Names such as "." or "./" have no real part and would yield the destination folder itself.
    if (!any) return std::nullopt;
    return out;
}

fs::path programFolder() {
    {
        std::lock_guard lock(gMutex);
        // The inner scope releases the lock before the link is read.
        if (!gProgramFolder.empty()) return gProgramFolder;
    }
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    // Without a readable /proc the current folder takes the program folder's place.
    if (ec) return fs::current_path(ec);
    return exe.parent_path();
}

void setProgramFolderForTesting(const fs::path& folder) {
    std::lock_guard lock(gMutex);
    gProgramFolder = folder;
}

std::optional<fs::path> findProgram(std::string_view name) {
    if (name.empty()) return std::nullopt;
    // A name with a slash is a path and is not searched for on PATH.
    if (name.find('/') != std::string_view::npos) {
        if (::access(std::string(name).c_str(), X_OK) == 0) return fs::path(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= p.size()) {
        auto end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        fs::path dir = p.substr(start, end - start);
        // An empty piece of PATH means the current folder, as in a shell.
        if (dir.empty()) dir = ".";
        fs::path candidate = dir / std::string(name);
        // Folders usually have the execute bit too, so they must be ruled out separately.
        if (::access(candidate.c_str(), X_OK) == 0 && !isFolder(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<fs::path> findSideProgram(std::string_view name) {
    // A program next to ours comes before one of the same name on PATH.
    fs::path beside = programFolder() / std::string(name);
    if (::access(beside.c_str(), X_OK) == 0 && !isFolder(beside)) return beside;
    return findProgram(name);
}

namespace {
// The pointers refer to the strings in storage, so storage must outlive the result and stay
// unchanged. That is why all strings are added before the first pointer is taken; execvp needs the
// closing null.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args,
                          std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}
} // namespace

bool startDetached(const std::string& program, const std::vector<std::string>& args, const fs::path& workingDir) {
    // Double fork so the child is reparented and never left as a zombie.
    std::vector<std::string> storage;
    // Built before the fork: in a program with threads the child may not allocate memory reliably.
    auto argv = argvOf(program, args, storage);
    int pipeFd[2];
    // Close-on-exec turns the pipe into a start signal: a successful exec closes it without a
    // byte, while a failure writes errno into it first.
    if (::pipe2(pipeFd, O_CLOEXEC) != 0) return false;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFd[0]);
        ::close(pipeFd[1]);
        return false;
    }
    if (pid == 0) {
        ::setsid();
        pid_t grandchild = ::fork();
        // The middle process ends at once, so the parent's waitpid returns quickly and the program
        // is adopted by init or a subreaper.
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0) {
            int err = errno;
            (void)!::write(pipeFd[1], &err, sizeof err);
            ::_exit(127);
        }
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            // If standard input was closed, open may have returned 0 to 2 itself, and closing that
            // would undo the redirection.
            if (devnull > 2) ::close(devnull);
        }
        ::execvp(argv[0], argv.data());
        int err = errno;
        (void)!::write(pipeFd[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(pipeFd[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    int err = 0;
    // Blocks until the exec succeeds or fails. Reading 0 bytes means the program is running; the
    // parent had to close its own write end first, or the end of the pipe would never come.
    auto n = ::read(pipeFd[0], &err, sizeof err);
    ::close(pipeFd[0]);
    return n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns the program's exit status, 127 when the folder or the program cannot be used, and -1
// when no process could be made or a signal ended it. With output given, stdout and stderr are
// appended to it together.
int runAndWait(const std::string& program, const std::vector<std::string>& args, const fs::path& workingDir,
               std::string* output) {
    std::vector<std::string> storage;
    auto argv = argvOf(program, args, storage);
    int outPipe[2] = {-1, -1};
    if (output && ::pipe2(outPipe, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0) ::_exit(127);
        // The copies made by dup2 do not inherit close-on-exec, so they survive the exec while the
        // pipe's original descriptors close.
        if (output) {
            ::dup2(outPipe[1], 1);
            ::dup2(outPipe[1], 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // The output is read to its end before waiting; a child that fills the pipe would otherwise
    // block while we wait for it.
    if (output) {
        ::close(outPipe[1]);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(outPipe[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<std::size_t>(n));
        ::close(outPipe[0]);
    }
    int status = 0;
    // A signal arriving here only interrupts the wait, so it is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

// Returns the exit status if the program ends within the grace time, 128 if a signal ended it, 0
// if it is still running, and -1 if nothing could be started. The caller is held up for as long as
// the watching lasts.
int startWatched(const std::string& program, const std::vector<std::string>& args, int graceMilliseconds) {
    std::vector<std::string> storage;
    auto argv = argvOf(program, args, storage);
    int pipeFd[2];
    if (::pipe2(pipeFd, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFd[0]);
        ::close(pipeFd[1]);
        return -1;
    }
    if (pid == 0) {
        // The middle process watches the program for the grace time, reports, and leaves it to init.
        ::setsid();
        pid_t programPid = ::fork();
        if (programPid == 0) {
            int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, 0);
                if (devnull > 2) ::close(devnull);
            }
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        // Stays 0 when the grace time runs out, which means still running.
        int result = programPid < 0 ? -1 : 0;
        const struct timespec step {0, 20 * 1000 * 1000};
        // Counts steps of 20 ms rather than measured time: a grace of 1500 gives at most 75 polls.
        for (int waited = 0; programPid > 0 && waited < graceMilliseconds; waited += 20) {
            int status = 0;
            if (::waitpid(programPid, &status, WNOHANG) == programPid) {
                result = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                break;
            }
            ::nanosleep(&step, nullptr);
        }
        (void)!::write(pipeFd[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int result = -1;
    // A missing or short report means the middle process did not finish its work, so it counts as
    // a failure.
    if (::read(pipeFd[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = -1;
    ::close(pipeFd[0]);
    return result;
}

bool shellOpen(const fs::path& file) {
    auto opener = findProgram("xdg-open");
    if (!opener) return false;
    // xdg-open ends at once, with a status of its own, when the desktop has no application for the
    // file; an application it starts may run in its place, which counts as opened.
    return startWatched(opener->string(), {file.string()}, 1500) == 0;
}

fs::path configFolder() {
    // The first variable with a value wins, and BRAMBLE_HOME is used as it stands, without a
    // subfolder. With none set the settings go below /tmp.
    if (const char* h = std::getenv("BRAMBLE_HOME"); h && *h) return fs::path(h);
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return fs::path(x) / "bramble";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "bramble";
    return fs::path("/tmp") / "bramble-config";
}

// ---- files ----

namespace {
// Hands descriptors to a single thread that closes them, so the caller does not wait for close. A
// descriptor passed to add belongs to this class from then on.
class BackgroundCloser {
public:
    ~BackgroundCloser() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex so that the thread cannot miss it between testing its condition
            // and going to sleep.
            stopping_ = true;
        }
        wake_.notify_all();
        // Waits until the thread has closed what is still queued.
        if (thread_.joinable()) thread_.join();
    }
    void add(int fd) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!stopping_) {
                pending_.push_back(fd);
                // The thread is started by the first descriptor, so a run that never queues one
                // has no extra thread.
                if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
                // Marks the descriptor as queued; if we are already stopping it keeps its value
                // and is closed on the caller's thread below.
                fd = -1;
            }
        }
        if (fd >= 0) ::close(fd);
        else wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            // The queue is tested, not stopping_, so that pending descriptors are closed before
            // the thread ends.
            if (pending_.empty()) return; // stopping, nothing left
            int fd = pending_.front();
            pending_.pop_front();
            // The lock is released during close so that add does not have to wait for a slow one.
            lock.unlock();
            ::close(fd);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<int> pending_;
    bool stopping_ = false;
    std::thread thread_;
};
} // namespace

mode_t fileCreationMask() {
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
        // Without that line the mask can be learned only by setting it, so it is changed for a
        // moment and put back. This affects the whole process, and the result is kept so that it
        // happens at most once.
        const mode_t old = ::umask(022);
        ::umask(old);
        return old;
    }();
    return mask;
}

bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    // A killed process whose parent has not reaped it yet holds no file and no lock any more.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

void closeInBackground(int fd) {
    if (fd < 0) return;
    // Made on first use and destroyed at normal exit, when its destructor finishes the queue.
    static BackgroundCloser closer;
    closer.add(fd);
}

} // namespace platform
