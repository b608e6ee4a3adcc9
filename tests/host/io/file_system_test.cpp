/*
 * Tests the simulated file system behind ZwCreateFile, ZwReadFile, ZwQueryInformationFile and
 * ZwClose. Each test writes files into a TempDrive, and host().files() maps driver paths onto that
 * drive's root. The Open, Read and Standard helpers make the calls as the driver does and check
 * the status block along the way. The cases cover the path forms an open accepts and refuses,
 * reads by offset and by current position, size queries, files changed after opening, and the
 * handle and IRQL misuses the verifier reports.
 */
#include "host/io/file_system.h"

#include <string>
#include <vector>

#include "host/kernel/irql.h"
#include "host/kernel/text.h"
#include "platform/kernel.h"
#include "tests/host/kernel_test.h"
#include "tests/support/temp_drive.h"

namespace {

// Synchronous I/O gives a handle a current position for reads that pass no offset.
constexpr ULONG kReadOptions = FILE_SYNCHRONOUS_IO_NONALERT;
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
// The values expected in IO_STATUS_BLOCK.Information after a successful open, and after an open
// that found no such file.
constexpr ULONG_PTR kFileOpened = 1;
constexpr ULONG_PTR kFileDoesNotExist = 5;

class FileSystemTest : public KernelTest {
  protected:
    // Every test starts with one ten-byte file, "0123456789", so the offsets and short reads below
    // are easy to trace.
    FileSystemTest() {
        drive_.Write("PBDA/Pages/Setup.mcml", "0123456789");
        host().files().SetRoot(drive_.root());
    }

    // Opens the way the driver does: read access, shared for reading, an
    // existing file only, synchronous I/O, case-insensitive name.
    NTSTATUS Open(const std::u16string& path, HANDLE* handle, ACCESS_MASK access = GENERIC_READ,
                  ULONG disposition = FILE_OPEN, ULONG options = kReadOptions,
                  IO_STATUS_BLOCK* io = nullptr) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path.c_str());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                                   nullptr, nullptr);
        // A caller that does not look at the status block still needs one to pass to ZwCreateFile.
        IO_STATUS_BLOCK local{};
        return ZwCreateFile(handle, access, &attributes, io ? io : &local, nullptr,
                            FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, disposition, options, nullptr,
                            0);
    }

    // Reads at `offset` (or the current position when negative); the bytes read.
    NTSTATUS Read(HANDLE handle, LONGLONG offset, ULONG length, std::string* bytes) {
        // The buffer has one extra byte preset to '#'. If the read writes past `length`, that byte
        // changes and the check below fails.
        std::vector<char> buffer(length + 1, '#');
        IO_STATUS_BLOCK io{};
        LARGE_INTEGER at;
        at.QuadPart = offset;
        NTSTATUS status = ZwReadFile(handle, nullptr, nullptr, nullptr, &io, buffer.data(), length,
                                     offset < 0 ? nullptr : &at, nullptr);
        // A bad handle fails before any I/O begins: the status block stays untouched.
        if (status != STATUS_INVALID_HANDLE) {
            EXPECT_EQ(io.Status, status);
        }
        // io starts zeroed and only io.Information bytes count as read, so a call that fails
        // before any I/O yields an empty string.
        bytes->assign(buffer.data(), io.Information);
        EXPECT_EQ(buffer[length], '#') << "wrote past the length it was given";
        return status;
    }

    FILE_STANDARD_INFORMATION Standard(HANDLE handle) {
        FILE_STANDARD_INFORMATION info{};
        IO_STATUS_BLOCK io{};
        EXPECT_EQ(ZwQueryInformationFile(handle, &io, &info, sizeof info, FileStandardInformation),
                  STATUS_SUCCESS);
        // A successful query reports the size of the whole structure as written.
        EXPECT_EQ(io.Information, sizeof info);
        return info;
    }

    TempDrive drive_;
};

TEST_F(FileSystemTest, DriverPathsMapOntoTheRootWithoutRegardToCase) {
    for (const char16_t* path :
         {u"\\??\\C:\\PBDA\\Pages\\Setup.mcml", u"C:\\PBDA\\Pages\\Setup.mcml",
          u"\\DosDevices\\C:\\pbda\\PAGES\\setup.MCML",
          u"\\GLOBAL??\\d:\\Pbda\\pages\\SETUP.mcml"}) {
        SCOPED_TRACE(host::Utf16ToUtf8(path));
        HANDLE handle = nullptr;
        IO_STATUS_BLOCK io{};
        ASSERT_EQ(Open(path, &handle, GENERIC_READ, FILE_OPEN, kReadOptions, &io), STATUS_SUCCESS);
        EXPECT_EQ(io.Information, kFileOpened);
        std::string bytes;
        EXPECT_EQ(Read(handle, 0, 64, &bytes), STATUS_SUCCESS);
        EXPECT_EQ(bytes, "0123456789");
        EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    }
}

TEST_F(FileSystemTest, OpensRefuseWhatTheDriveCannotGive) {
    drive_.MakeFolder("PBDA/Empty");
    struct Case {
        const char16_t* path;
        ACCESS_MASK access;
        ULONG disposition;
        ULONG options;
        NTSTATUS status;
    };
    // Each case is one reason to refuse. They are a missing file versus a missing folder, a file
    // used as a folder, '..', a forward slash, and a trailing separator after a file name. The
    // rest are a device path the drive does not serve, a relative name, an access bit beyond
    // reading, a disposition that would create, FILE_READ_DATA alone, and a folder opened with
    // FILE_NON_DIRECTORY_FILE.
    const Case cases[] = {
        {u"\\??\\C:\\PBDA\\Pages\\Missing.mcml", GENERIC_READ, FILE_OPEN, kReadOptions,
         STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\??\\C:\\PBDA\\Nowhere\\Setup.mcml", GENERIC_READ, FILE_OPEN, kReadOptions,
         STATUS_OBJECT_PATH_NOT_FOUND},
        {u"\\??\\C:\\PBDA\\Pages\\Setup.mcml\\x", GENERIC_READ, FILE_OPEN, kReadOptions,
         STATUS_OBJECT_PATH_NOT_FOUND},
        {u"\\??\\C:\\PBDA\\..\\PBDA\\Pages\\Setup.mcml", GENERIC_READ, FILE_OPEN, kReadOptions,
         STATUS_OBJECT_NAME_INVALID},
        {u"\\??\\C:\\PBDA/Pages\\Setup.mcml", GENERIC_READ, FILE_OPEN, kReadOptions,
         STATUS_OBJECT_NAME_INVALID},
        {u"\\??\\C:\\PBDA\\Pages\\Setup.mcml\\", GENERIC_READ, FILE_OPEN, kReadOptions,
         STATUS_OBJECT_NAME_INVALID},
        {u"\\Device\\HarddiskVolume1\\PBDA\\Pages\\Setup.mcml", GENERIC_READ, FILE_OPEN,
         kReadOptions, STATUS_OBJECT_PATH_NOT_FOUND},
        {u"PBDA\\Pages\\Setup.mcml", GENERIC_READ, FILE_OPEN, kReadOptions,
         STATUS_OBJECT_NAME_INVALID},
        {u"\\??\\C:\\PBDA\\Pages\\Setup.mcml", GENERIC_READ | 0x40000000, FILE_OPEN, kReadOptions,
         STATUS_ACCESS_DENIED},
        {u"\\??\\C:\\PBDA\\Pages\\Setup.mcml", GENERIC_READ, 2 /* FILE_CREATE */, kReadOptions,
         STATUS_ACCESS_DENIED},
        {u"\\??\\C:\\PBDA\\Pages\\Setup.mcml", FILE_READ_DATA, FILE_OPEN, kReadOptions,
         STATUS_INVALID_PARAMETER},
        {u"\\??\\C:\\PBDA\\Empty", GENERIC_READ, FILE_OPEN, kReadOptions | FILE_NON_DIRECTORY_FILE,
         kStatusFileIsADirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(host::Utf16ToUtf8(c.path));
        HANDLE handle = nullptr;
        IO_STATUS_BLOCK io{};
        EXPECT_EQ(Open(c.path, &handle, c.access, c.disposition, c.options, &io), c.status);
        // A refused open leaves the handle null. Only the not-found case reports kFileDoesNotExist
        // in Information; every other refusal leaves 0.
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(io.Information, c.status == STATUS_OBJECT_NAME_NOT_FOUND ? kFileDoesNotExist : 0);
    }
    // No refused open left a handle behind.
    EXPECT_EQ(host().files().OpenHandles(), 0u);
}

TEST_F(FileSystemTest, WithoutARootEveryOpenFails) {
    // With an empty root no path can be reached, and an open reports a missing path.
    host().files().SetRoot("");
    HANDLE handle = nullptr;
    EXPECT_EQ(Open(u"\\??\\C:\\PBDA\\Pages\\Setup.mcml", &handle), STATUS_OBJECT_PATH_NOT_FOUND);
}

TEST_F(FileSystemTest, ReadsStopAtTheEndOfTheFile) {
    HANDLE handle = nullptr;
    ASSERT_EQ(Open(u"C:\\PBDA\\Pages\\Setup.mcml", &handle), STATUS_SUCCESS);
    std::string bytes;
    // On the ten-byte file, offset 4 with length 3 gives "456". Offset 8 asks for 100 bytes but
    // gets the two that are left, still with success. Offset 10, exactly the size, and offset 11
    // beyond it both give STATUS_END_OF_FILE with nothing read.
    EXPECT_EQ(Read(handle, 4, 3, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, "456");
    EXPECT_EQ(Read(handle, 8, 100, &bytes), STATUS_SUCCESS) << "a short read at the end";
    EXPECT_EQ(bytes, "89");
    EXPECT_EQ(Read(handle, 10, 1, &bytes), STATUS_END_OF_FILE);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(Read(handle, 11, 1, &bytes), STATUS_END_OF_FILE);

    // A synchronous handle goes on from where the last read ended.
    EXPECT_EQ(Read(handle, 0, 4, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(Read(handle, -1, 4, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, "4567");
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);

    // Options 0 opens the file without synchronous I/O.
    ASSERT_EQ(Open(u"C:\\PBDA\\Pages\\Setup.mcml", &handle, GENERIC_READ, FILE_OPEN, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(Read(handle, -1, 4, &bytes), STATUS_INVALID_PARAMETER)
        << "an asynchronous handle has no position to read from";
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

TEST_F(FileSystemTest, StandardInformationTellsSizeAndKind) {
    drive_.Write("PBDA/Big.bin", std::string(5000, 'x'));
    HANDLE handle = nullptr;
    ASSERT_EQ(Open(u"C:\\PBDA\\Big.bin", &handle), STATUS_SUCCESS);
    FILE_STANDARD_INFORMATION info = Standard(handle);
    // EndOfFile is the byte count, and AllocationSize is rounded up above it: 5000 bytes give
    // 8192.
    EXPECT_EQ(info.EndOfFile.QuadPart, 5000);
    EXPECT_EQ(info.AllocationSize.QuadPart, 8192);
    EXPECT_FALSE(info.Directory);

    IO_STATUS_BLOCK io{};
    FILE_STANDARD_INFORMATION small{};
    // A buffer one byte short is refused, and so is an information class other than
    // FileStandardInformation, each with its own status.
    EXPECT_EQ(
        ZwQueryInformationFile(handle, &io, &small, sizeof small - 1, FileStandardInformation),
        static_cast<NTSTATUS>(0xC0000004L));
    EXPECT_EQ(ZwQueryInformationFile(handle, &io, &small, sizeof small, FileBasicInformation),
              static_cast<NTSTATUS>(0xC0000003L));
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);

    // A trailing separator after a folder name opens the folder itself. The query reports
    // Directory with a zero EndOfFile, and reading the folder is an invalid device request.
    ASSERT_EQ(Open(u"C:\\PBDA\\", &handle), STATUS_SUCCESS);
    info = Standard(handle);
    EXPECT_TRUE(info.Directory);
    EXPECT_EQ(info.EndOfFile.QuadPart, 0);
    std::string bytes;
    EXPECT_EQ(Read(handle, 0, 4, &bytes), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

TEST_F(FileSystemTest, AFileThatShrankAfterTheSizeQueryReadsShort) {
    HANDLE handle = nullptr;
    ASSERT_EQ(Open(u"C:\\PBDA\\Pages\\Setup.mcml", &handle), STATUS_SUCCESS);
    // Reads look at the file as it is now, not at the size queried earlier. After the file is
    // rewritten to "abc", a ten-byte read returns three bytes, and once the file is empty the read
    // reports end of file.
    EXPECT_EQ(Standard(handle).EndOfFile.QuadPart, 10);
    drive_.Write("PBDA/Pages/Setup.mcml", "abc");
    std::string bytes;
    EXPECT_EQ(Read(handle, 0, 10, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, "abc");
    drive_.Write("PBDA/Pages/Setup.mcml", "");
    EXPECT_EQ(Read(handle, 0, 10, &bytes), STATUS_END_OF_FILE);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

TEST_F(FileSystemTest, FileHandlesAreCheckedLikeKeyHandles) {
    // Violations are collected here so that ExpectOneViolation can check each report in turn.
    CollectViolations();
    HANDLE handle = nullptr;
    ASSERT_EQ(Open(u"C:\\PBDA\\Pages\\Setup.mcml", &handle), STATUS_SUCCESS);
    // While the handle is open, the final checks list it under the file's name.
    std::vector<std::string> outstanding = host().verifier().FinalChecks();
    ASSERT_EQ(outstanding.size(), 1u);
    EXPECT_NE(outstanding[0].find("files: handle"), std::string::npos) << outstanding[0];
    EXPECT_NE(outstanding[0].find("Setup.mcml not closed"), std::string::npos) << outstanding[0];
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);

    // A second close of the same handle fails and is reported. A read on that handle fails before
    // any I/O and is reported as well.
    EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);
    ExpectOneViolation("not an open key handle");
    std::string bytes;
    EXPECT_EQ(Read(handle, 0, 1, &bytes), STATUS_INVALID_HANDLE);
    ExpectOneViolation("not an open file handle");
}

TEST_F(FileSystemTest, FileCallsAbovePassiveLevelAreReported) {
    CollectViolations();
    HANDLE handle = nullptr;
    {
        // At DISPATCH_LEVEL the open still succeeds, but the verifier reports the IRQL. Leaving
        // the scope lowers the IRQL again before the handle is closed.
        host::IrqlScope raised(DISPATCH_LEVEL);
        EXPECT_EQ(Open(u"C:\\PBDA\\Pages\\Setup.mcml", &handle), STATUS_SUCCESS);
    }
    ExpectOneViolation("ZwCreateFile at IRQL 2");
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

}  // namespace
