/*
 * Tests for PrivateFileStore, a compare-and-put store of one text document plus a lock file in a
 * private directory. They cover name rules, the size limit, permission narrowing, refusing the
 * wrong kinds of file, running operations in issue order across store objects, waiting on another
 * process's lock without stalling the event loop, and failed writes that leave the old document
 * and no temporary files. LockHoldingProcess forks a child that holds the lock with flock.
 * WriterProcess restarts this test binary, limited to the writer test, so many processes can
 * hammer one counter document through read and compareAndPut.
 */
#include "runtime/access/private_file_store.h"

#include "core/errors.h"
#include "support/test_support.h"
#include "support/full_disk.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace korvela {
namespace {

namespace fs = std::filesystem;

using test::await;

// Keeps only the permission bits, dropping the file type. If stat fails it records a test failure
// and returns 0 from the zeroed struct.
mode_t modeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

// The default open mode truncates, so the file holds exactly these bytes afterwards.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Lists only direct entries, by file name, whose extension is ".tmp".
std::vector<std::string> temporaryFiles(const std::string& directory)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.path().extension() == ".tmp")
            found.push_back(entry.path().filename().string());
    return found;
}

using test::failureOf;

// Another process that takes the store's lock and keeps it until released,
// as a second running copy of the station would.
class LockHoldingProcess {
public:
    // The ready pipe reports whether the child got the lock, and release_ tells it to exit. The
    // constructor returns only once the child holds the lock, and throws otherwise.
    explicit LockHoldingProcess(const std::string& lockPath)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here on: the child of a threaded parent.
            const int fd = ::open(lockPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
            // flock with LOCK_EX blocks until the lock is free. The lock goes away when the child
            // exits and its descriptor closes.
            const char locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &locked, 1);
            char ignored;
            (void)!::read(release_[0], &ignored, 1);
            ::_exit(0);
        }
        // If the read fails, locked stays 'n' and the constructor throws.
        char locked = 'n';
        (void)!::read(ready[0], &locked, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        if (locked != 'y')
            throw std::runtime_error("child could not take the lock");
    }
    ~LockHoldingProcess() { release(); }

    // pid_ is reset to -1, so a second call and the destructor do nothing.
    void release()
    {
        if (pid_ <= 0)
            return;
        (void)!::write(release_[1], "x", 1);
        ::waitpid(pid_, nullptr, 0);
        ::close(release_[0]);
        ::close(release_[1]);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
};

class PrivateFileStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }

    std::string path(const std::string& relative) const { return root_.path().toStdString() + "/" + relative; }

    QTemporaryDir root_;
};

TEST(PrivateFileStoreName, AcceptsOnlyShortLowercaseNames)
{
    const std::string longest = "a" + std::string(31, 'b');
    for (const std::string& name : std::vector<std::string>{"a", "private", "access", "device-control", "a9-", longest})
        EXPECT_NO_THROW(PrivateFileStore("/nonexistent/store", name)) << name;
    // Strings, not pointers: a pointer into a temporary would dangle before the loop runs.
    const std::vector<std::string> refused = {"",    "Access", "1access", "-access",      "acc_ess",
                                              "acc.ess", "../access", "a b", longest + "c"};
    for (const std::string& name : refused) {
        try {
            PrivateFileStore store("/nonexistent/store", name);
            ADD_FAILURE() << "accepted " << name;
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.message(), "Invalid private document name");
        }
    }
    // Without a name the basename is "private".
    EXPECT_EQ(PrivateFileStore("/x").basename(), "private");
}

TEST_F(PrivateFileStoreTest, WritesOnceAgainstNoDocumentAndCreatesPrivateFiles)
{
    const std::string directory = path("support/engine-next/access");
    PrivateFileStore store(directory, "access");
    EXPECT_EQ(await(store.read()), std::nullopt);

    // A nullopt expected text means no document may exist yet, so the same put succeeds once and
    // is refused the second time.
    EXPECT_TRUE(await(store.compareAndPut(std::nullopt, R"({"n":1})")));
    EXPECT_FALSE(await(store.compareAndPut(std::nullopt, R"({"n":1})")));
    EXPECT_EQ(await(store.read()), R"({"n":1})");

    // Missing parent directories are created. The directory ends up 0700, the document and the
    // empty lock file 0600.
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(directory + "/access.json"), 0600u);
    EXPECT_EQ(modeOf(directory + "/access.lock"), 0600u);
    EXPECT_EQ(readFile(directory + "/access.lock"), "");
    EXPECT_TRUE(temporaryFiles(directory).empty());
}

TEST_F(PrivateFileStoreTest, RefusesAnOutOfDateExpectedText)
{
    PrivateFileStore store(path("store"));
    ASSERT_TRUE(await(store.compareAndPut(std::nullopt, "first")));
    ASSERT_TRUE(await(store.compareAndPut("first", "second")));

    // The expected text is stale, so the put returns false and the document stays "second".
    EXPECT_FALSE(await(store.compareAndPut("first", "third")));
    EXPECT_EQ(readFile(path("store/private.json")), "second");
}

TEST_F(PrivateFileStoreTest, KeepsDocumentsUpToTheSizeLimit)
{
    PrivateFileStore store(path("store"));
    const std::string largest(PrivateFileStore::kDocumentLimit, 'x');
    ASSERT_TRUE(await(store.compareAndPut(std::nullopt, largest)));
    EXPECT_EQ(await(store.read()), largest);

    // Going one byte over the limit throws rather than returning false, and the file on disk is
    // untouched.
    EXPECT_EQ(failureOf(store.compareAndPut(largest, largest + "x")), "Access state size limit");
    EXPECT_EQ(readFile(path("store/private.json")), largest);

    // An oversized file planted by hand is reported as damaged by both read and compareAndPut.
    writeFile(path("store/private.json"), largest + "x");
    EXPECT_THAT(failureOf(store.read()), testing::StartsWith("Повреждён файл " + store.documentPath()));
    EXPECT_THAT(failureOf(store.compareAndPut(largest, "small")), testing::StartsWith("Повреждён файл "));
}

TEST_F(PrivateFileStoreTest, AFullDiskIsNamedAndTheDocumentStaysAsItWas)
{
    test::FullDisk disk;
    const std::string directory = disk.directory().toStdString() + "/store";
    PrivateFileStore store(directory);
    ASSERT_TRUE(await(store.compareAndPut(std::nullopt, "before")));
    disk.exhaust(1024);
    try {
        // Once the disk is exhausted, the 16 384-byte write must throw DiskFullError naming the
        // directory. After the disk is released, the old text is still there and writes work
        // again.
        await(store.compareAndPut("before", std::string(16'384, 'x')));
        ADD_FAILURE() << "the write reported success";
    } catch (const DiskFullError& error) {
        EXPECT_THAT(error.message(), testing::HasSubstr("в папке " + directory));
    }
    disk.release();
    EXPECT_EQ(await(store.read()), "before");
    EXPECT_TRUE(await(store.compareAndPut("before", "after")));
}

TEST_F(PrivateFileStoreTest, NarrowsWiderPermissions)
{
    PrivateFileStore store(path("store"));
    ASSERT_TRUE(await(store.compareAndPut(std::nullopt, "text")));
    ::chmod(path("store").c_str(), 0755);
    ::chmod(path("store/private.json").c_str(), 0644);
    ::chmod(path("store/private.lock").c_str(), 0666);

    EXPECT_EQ(await(store.read()), "text");
    EXPECT_EQ(modeOf(path("store")), 0700u);
    EXPECT_EQ(modeOf(path("store/private.json")), 0600u);
    EXPECT_EQ(modeOf(path("store/private.lock")), 0600u);
}

TEST_F(PrivateFileStoreTest, RefusesPathsTakenByTheWrongKindOfFile)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& directory)> plant;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"file at the directory", [](const std::string& d) { writeFile(d, "x"); }, "Недопустимое хранилище доступа"},
        {"directory at the lock",
         [](const std::string& d) { fs::create_directories(d + "/private.lock"); },
         "Недопустимая блокировка доступа"},
        {"directory at the document",
         [](const std::string& d) { fs::create_directories(d + "/private.json"); },
         "Повреждён файл "},
        // Opening a pipe for reading would block for ever; it must be refused.
        {"pipe at the document",
         [](const std::string& d) {
             fs::create_directories(d);
             ::mkfifo((d + "/private.json").c_str(), 0600);
         },
         "Повреждён файл "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case plants its wrong file in a directory of its own under root.
        const std::string directory = path(c.name);
        c.plant(directory);
        PrivateFileStore store(directory);
        EXPECT_THAT(failureOf(store.read()), testing::StartsWith(c.message));
        // read and compareAndPut refuse with the same message prefix.
        EXPECT_THAT(failureOf(store.compareAndPut(std::nullopt, "x")), testing::StartsWith(c.message));
    }
}

TEST_F(PrivateFileStoreTest, RunsOverlappingOperationsInIssueOrderAcrossStoreObjects)
{
    fs::create_directories(path("real"));
    // The symlink gives a second path to the same directory, so the queue must tie both store
    // objects to it.
    fs::create_directory_symlink(path("real"), path("linked"));
    PrivateFileStore direct(path("real"));
    PrivateFileStore throughLink(path("linked"));

    QCoro::Task<bool> first = direct.compareAndPut(std::nullopt, "one");
    QCoro::Task<bool> second = throughLink.compareAndPut("one", "two");
    QCoro::Task<std::optional<std::string>> third = direct.read();
    // The second put is awaited first, yet it expects "one", so it only succeeds if the first put,
    // issued earlier, ran before it.
    EXPECT_TRUE(await(std::move(second)));
    EXPECT_TRUE(await(std::move(first)));
    EXPECT_EQ(await(std::move(third)), "two");
}

TEST_F(PrivateFileStoreTest, WaitsForAnotherProcessHoldingTheLockWithoutFreezingTheThread)
{
    PrivateFileStore store(path("store"));
    ASSERT_TRUE(await(store.compareAndPut(std::nullopt, "before")));
    // The child now holds private.lock for as long as this object lives, or until release().
    LockHoldingProcess other(path("store/private.lock"));

    // A second store in the same directory queues behind the first one even
    // though its own lock file is free.
    PrivateFileStore neighbour(path("store"), "other");
    QCoro::Task<bool> put = store.compareAndPut("before", "after");
    QCoro::Task<bool> neighbourPut = neighbour.compareAndPut(std::nullopt, "x");
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    QTest::qWait(150);
    // Neither put may finish while another process holds the lock.
    EXPECT_FALSE(put.isReady());
    EXPECT_FALSE(neighbourPut.isReady());
    // A thread blocked on the lock would tick at most once; a loaded machine
    // may tick far less often than every 5 ms.
    EXPECT_GE(ticks, 2) << "the event loop stalled while the lock was held elsewhere";
    // Nothing was written while the lock was held elsewhere.
    EXPECT_EQ(readFile(path("store/private.json")), "before");

    other.release();
    // Releasing the lock lets both queued puts finish, in issue order.
    EXPECT_TRUE(await(std::move(put)));
    EXPECT_TRUE(await(std::move(neighbourPut)));
    EXPECT_EQ(await(store.read()), "after");
}

TEST_F(PrivateFileStoreTest, AFailedWriteKeepsTheOldDocumentAndLeavesNoTemporaryFile)
{
    PrivateFileStore store(path("store"));
    ASSERT_TRUE(await(store.compareAndPut(std::nullopt, "old")));

    // Files may not grow past 1000 bytes for a moment: the write of the
    // temporary file fails part-way.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // With SIGXFSZ ignored, writing past the limit fails with an error instead of killing the test
    // process. The store reports that failure as DiskFullError.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 1000 bytes is far below the 5000-byte document, so the temporary file's write fails
    // part-way.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string failure;
    try {
        await(store.compareAndPut("old", std::string(5000, 'n')));
    } catch (const DiskFullError& error) {
        failure = error.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit and the handler are restored before any assertion, so a failure cannot leave the
    // process limited.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_THAT(failure, testing::StartsWith("Нет места: файл в папке "));
    EXPECT_EQ(readFile(path("store/private.json")), "old");
    EXPECT_TRUE(temporaryFiles(path("store")).empty());
    // The lock and the queue moved on.
    EXPECT_TRUE(await(store.compareAndPut("old", "new")));
    EXPECT_EQ(await(store.read()), "new");
}

} // namespace
} // namespace korvela

namespace korvela {
namespace {

// The crash and concurrency tests start this test program again as writer
// processes: each adds one to a counter document through read and
// compareAndPut, retrying when another writer came first.
constexpr char kWriterDirectory[] = "KORVELA_STORE_WRITER";
// Number of successful puts to make; 0 means keep going until killed.
constexpr char kWriterCount[] = "KORVELA_STORE_WRITER_COUNT";
// Printed once on standard output after the writer's first successful put.
constexpr char kWriterReady[] = "writer-ready";

// Large enough that writing it is not a single small write; the end marker
// shows a document that was cut short.
std::string counterDocument(long counter)
{
    // For example, counterDocument(3) is "3\n", then 32 768 'x', then "\nend\n", which is 32 775
    // bytes.
    return std::to_string(counter) + "\n" + std::string(32'768, 'x') + "\nend\n";
}

long counterOf(const std::optional<std::string>& document)
{
    // std::stol reads the leading digits and stops at the newline. A missing document counts as 0.
    return document ? std::stol(*document) : 0;
}

bool isCompleteCounterDocument(const std::string& document)
{
    // A document is complete only if rebuilding it from its own counter gives exactly the same
    // text, so a cut-short copy fails. An empty text is rejected before stol, which would
    // otherwise throw.
    return !document.empty() && document == counterDocument(counterOf(document));
}

// Normal test runs skip this test; only processes started by WriterProcess set the directory.
TEST(PrivateFileStoreWriterProcess, AddsToTheCounter)
{
    const QByteArray directory = qgetenv(kWriterDirectory);
    if (directory.isEmpty())
        GTEST_SKIP() << "runs only as a writer process of the crash and concurrency tests";
    const int count = qEnvironmentVariableIntValue(kWriterCount); // 0: until killed
    PrivateFileStore store(directory.toStdString());
    for (int done = 0; count == 0 || done < count;) {
        const std::optional<std::string> current = await(store.read());
        // A false put means another writer changed the document after the read, so the loop reads
        // again without counting. The ready marker goes out only after the first success.
        if (await(store.compareAndPut(current, counterDocument(counterOf(current) + 1))) && ++done == 1)
            std::cout << kWriterReady << std::endl; // writing steadily from here on
    }
}

class WriterProcess {
public:
    // This same executable runs with a filter that leaves only the writer test. The store
    // directory and the count are passed through the environment.
    WriterProcess(const std::string& directory, int count)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kWriterDirectory, QString::fromStdString(directory));
        environment.insert(kWriterCount, QString::number(count));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QCoreApplication::applicationFilePath(),
                       {"--gtest_filter=PrivateFileStoreWriterProcess.*"});
    }
    // Kills a writer that is still running, so a failed assertion leaves no process behind.
    ~WriterProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    // True once the writer has made its first write.
    bool waitUntilWriting()
    {
        // Output is collected across reads because the marker can arrive in pieces. The method
        // gives up after 10 s with no output.
        QByteArray output;
        while (!output.contains(kWriterReady)) {
            if (!process_.waitForReadyRead(10'000))
                return false;
            output += process_.readAllStandardOutput();
        }
        return true;
    }
    void kill()
    {
        process_.kill();
        process_.waitForFinished();
    }
    bool finishedCleanly()
    {
        // Waits up to 60 s and requires a normal exit with code 0.
        return process_.waitForFinished(60'000) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }

private:
    QProcess process_;
};

TEST_F(PrivateFileStoreTest, AWriterKilledAtAnyMomentLeavesACompleteDocumentAndNoPileOfTemporaryFiles)
{
    const std::string directory = path("store");
    PrivateFileStore store(directory);
    ASSERT_TRUE(await(store.compareAndPut(std::nullopt, counterDocument(0))));

    // A fixed seed makes the kill timings repeat from run to run.
    std::mt19937 random(15); // fixed, so a failing run can be repeated
    // Each writer is killed 0 to 3 ms after its first successful put.
    std::uniform_int_distribution<int> delayMicroseconds(0, 3'000);
    long counter = 0;
    // About one kill in four lands between a temporary file's creation and
    // its rename; without the clean-up they would pile up here.
    for (int kill = 0; kill < 150; ++kill) {
        // A count of 0 keeps the writer putting until it is killed.
        WriterProcess writer(directory, 0);
        ASSERT_TRUE(writer.waitUntilWriting());
        ::usleep(useconds_t(delayMicroseconds(random)));
        writer.kill();

        const std::string document = readFile(directory + "/private.json");
        // Whenever the kill lands, the document on disk must be a whole counter document, never a
        // partial one.
        ASSERT_TRUE(isCompleteCounterDocument(document)) << "after kill " << kill;
        // The counter may stay the same between kills but must never go back.
        ASSERT_GE(counterOf(document), counter);
        counter = counterOf(document);
        // At most the one write the kill interrupted; the next writer
        // removes it when it takes the lock.
        ASSERT_LE(temporaryFiles(directory).size(), 1u) << "after kill " << kill;
    }
    EXPECT_GT(counter, 0) << "no writer ever finished a write";
    // Reading takes the lock, which also removes the last interrupted write's temporary file, as
    // the next line checks.
    EXPECT_EQ(counterOf(await(store.read())), counter);
    EXPECT_TRUE(temporaryFiles(directory).empty());
}

TEST_F(PrivateFileStoreTest, TwoProcessesAddingToOneCounterLoseNoUpdate)
{
    const std::string directory = path("store");
    constexpr int kEach = 100;
    WriterProcess first(directory, kEach);
    WriterProcess second(directory, kEach);
    // Each writer stops only after 100 successful puts. Because a stale compare is retried, 200
    // increments in total must show in the counter.
    ASSERT_TRUE(first.finishedCleanly());
    ASSERT_TRUE(second.finishedCleanly());

    const std::optional<std::string> document = await(PrivateFileStore(directory).read());
    ASSERT_TRUE(document && isCompleteCounterDocument(*document));
    EXPECT_EQ(counterOf(document), 2 * kEach);
}

TEST_F(PrivateFileStoreTest, RemovesOnlyItsOwnLeftoverTemporaryFilesWhenItTakesTheLock)
{
    const std::string directory = path("store");
    fs::create_directories(directory);
    // 32 lowercase hexadecimal digits, the form of leftover name this store removes.
    const std::string hexDigits = "0123456789abcdef0123456789abcdef";
    // Only basename, a hyphen, exactly 32 lowercase hex digits and ".tmp" counts as this store's
    // own leftover. The foreign names differ in the basename, the digit count, the letter case or
    // the hex content, and all are kept.
    const std::vector<std::string> leftovers = {"private-" + hexDigits + ".tmp"};
    const std::vector<std::string> foreign = {
        "other-" + hexDigits + ".tmp",                // another store's document
        "private-" + hexDigits.substr(1) + ".tmp",    // not a name this store makes
        "private-0123456789ABCDEF0123456789abcdef.tmp",
        "private-notes.tmp",
    };
    for (const std::string& name : leftovers)
        writeFile(directory + "/" + name, "partial");
    for (const std::string& name : foreign)
        writeFile(directory + "/" + name, "kept");

    PrivateFileStore store(directory);
    // Even a read of a missing document takes the lock, and so clears this store's leftovers.
    EXPECT_EQ(await(store.read()), std::nullopt);
    std::vector<std::string> remaining = temporaryFiles(directory);
    std::vector<std::string> expected = foreign;
    // Sorted because the directory iterator returns entries in no fixed order.
    std::sort(remaining.begin(), remaining.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(remaining, expected);
}

} // namespace
} // namespace korvela
