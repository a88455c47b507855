#pragma once
// The service's log file: its trace text, each line time-stamped, in a file
// people can read while it is written. At its cap the file becomes the one
// earlier file kept and a new one begins.
#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/win32/settings_store.h"
#include "common/win32/unique_handle.h"

// The cap when LogFileMaxBytes is absent, and the least a stored one counts as.
inline constexpr DWORD kDefaultLogFileMaxBytes = 4u << 20;
inline constexpr DWORD kMinLogFileMaxBytes = 4096;

// The log folder's owner and access, protected from what its parent grants:
// owned by Administrators, so that whoever made the folder first keeps no
// right to change the list; SYSTEM and Administrators full control, Users
// may list the folder and read the files.
inline constexpr const wchar_t* kLogFolderSddl =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x1200a9;;;BU)(A;OIIO;FR;;;BU)";

// Wine keeps no access list on files (it turns one into Unix modes and reads
// back what those give): tests replace this call with a recording double.
using NamedSecurityCall = DWORD(WINAPI*)(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner,
                                         PSID group, PACL dacl, PACL sacl);
extern NamedSecurityCall g_pfnSetNamedSecurityInfo;

class CLogFile {
public:
    // Makes the folder (its last level) if needed and gives it the owner and
    // access above, then opens kLogFileName in it for appending. A folder or file
    // that is a link, or a file with more than one name, is refused: nothing
    // is written then and one debug-stream line says why.
    CLogFile(std::wstring folder, DWORD maxBytes);
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    bool IsOpen() const { return static_cast<bool>(m_hFile); }

    // Appends the lines of one trace message. Never waits but for another
    // thread's write; a failure is said once and the next message tries again.
    void Write(std::wstring_view text);

    // From now until it is destroyed, every trace message of the process
    // also goes here.
    void CaptureTrace();

private:
    // A debug-stream line to write once the lock is released: a format with
    // the file's path and an error code.
    struct Failure {
        const wchar_t* format = nullptr;
        DWORD error = 0;
    };
    bool PrepareFolder();
    Failure OpenFile();
    Failure Rotate();
    // Whether the folder's path still leads to the folder held, and to no link.
    bool FolderStillHeld() const;
    // Write's work, under the lock; what went wrong is said by Write.
    Failure WriteLocked(std::wstring_view text);

    std::wstring m_Folder;
    std::wstring m_Path;
    ULONGLONG m_MaxBytes;
    ULONGLONG m_Size = 0;
    UniqueKernelHandle m_hFolder; // held so that the folder cannot be swapped for a link; files open inside it
    UniqueKernelHandle m_hFile;
    SRWLOCK m_Lock = SRWLOCK_INIT;
    bool m_bWriteFailed = false;  // said once until a write succeeds again
    bool m_bRenameFailed = false; // said once until a rename succeeds again
    bool m_bCapturing = false;
};

// The cap as "LogFileMaxBytes" sets it, with its default and its floor.
DWORD ReadLogFileMaxBytes(CSettingsStore& settings);

// The service's log in its folder under ProgramData, with the stored cap,
// capturing the trace; null (with one debug-stream line) when it cannot be.
std::unique_ptr<CLogFile> StartServiceLog();
