#include "service/log_file.h"

#include <sddl.h>
#include <shlobj.h>

#include <algorithm>

#include "common/diag.h"
#include "common/product.h"
#include "common/win32/real_file.h"
#include "common/win32/trace_tee.h"
#include "service/log_line.h"

NamedSecurityCall g_pfnSetNamedSecurityInfo = SetNamedSecurityInfoW;

namespace {

void TeeToLog(void* context, std::wstring_view text) { static_cast<CLogFile*>(context)->Write(text); }

std::wstring ProgramDataFolder()
{
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)))
        folder = path;
    CoTaskMemFree(path);
    return folder;
}

} // namespace

CLogFile::CLogFile(std::wstring folder, DWORD maxBytes)
    : m_Folder(std::move(folder)),
      m_Path(m_Folder + L"\\" + kLogFileName),
      m_MaxBytes(maxBytes)
{
    if (!PrepareFolder())
        return;
    const Failure failure = OpenFile();
    if (failure.format)
        DebugPrint(failure.format, m_Path.c_str(), failure.error);
}

CLogFile::~CLogFile()
{
    if (m_bCapturing)
        SetTraceTee(nullptr, nullptr);
}

void CLogFile::CaptureTrace()
{
    SetTraceTee(TeeToLog, this);
    m_bCapturing = true;
}

bool CLogFile::PrepareFolder()
{
    UniqueLocalMemory descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kLogFolderSddl, SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.put()), nullptr)) {
        DebugPrint(L"ERROR Log folder descriptor not made (error %u); no log file", GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
    if (!CreateDirectoryW(m_Folder.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
        DebugPrint(L"ERROR Log folder %ls could not be made (error %u); no log file", m_Folder.c_str(),
                   GetLastError());
        return false;
    }
    // Anyone may make this folder before the service does, so a folder found
    // here may be a link; held, it can no longer be swapped for one.
    if (!HoldRealFolder(m_Folder, m_hFolder)) {
        DebugPrint(L"ERROR Log folder %ls is a link or no folder; no log file", m_Folder.c_str());
        return false;
    }
    // Also on a new folder: not every system takes the descriptor at creation.
    BOOL present = FALSE, defaulted = FALSE;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted);
    const DWORD error = g_pfnSetNamedSecurityInfo(
        m_Folder.data(), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner, nullptr,
        dacl, nullptr);
    if (error != ERROR_SUCCESS) {
        DebugPrint(L"ERROR Log folder %ls could not be given its owner and access list (error %u); no log file",
                   m_Folder.c_str(), error);
        m_hFolder.reset();
        return false;
    }
    return true;
}

CLogFile::Failure CLogFile::OpenFile()
{
    // Inside the held folder, not through its path: whatever the path leads
    // to by now, the file is made where the folder was checked. Readers may
    // read, follow and rename or delete it while it is written.
    DWORD error = NO_ERROR;
    m_hFile = OpenInFolder(m_hFolder.get(), kLogFileName, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_OPEN_IF, error);
    if (!m_hFile)
        return {L"ERROR Log file %ls could not be opened (error %u); no log file", error};
    // A link or a second name would have the service write into some other
    // file, with its rights.
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(m_hFile.get(), &info) || !IsRealObject(m_Path, info.dwFileAttributes, false) ||
        !IsPlainFileInFolder(m_hFile.get(), m_hFolder.get(), kLogFileName) || info.nNumberOfLinks != 1) {
        m_hFile.reset();
        return {L"ERROR Log file %ls is a link or has more than one name; no log file"};
    }
    m_Size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return {};
}

bool CLogFile::FolderStillHeld() const
{
    UniqueKernelHandle now;
    FileIdentity found, held;
    DWORD attributes = 0;
    return HoldRealFolder(m_Folder, now) && ReadIdentity(now.get(), found, attributes) &&
           ReadIdentity(m_hFolder.get(), held, attributes) && found == held;
}

CLogFile::Failure CLogFile::Rotate()
{
    // A folder moved away, or its name made a link to another, ends the
    // log: the service writes nowhere but where it checked at the start.
    if (!FolderStillHeld()) {
        m_hFile.reset();
        return {L"ERROR Log file %ls: its folder is no longer the one checked at the start; no more log file"};
    }
    // Renamed inside the held folder, through a handle to the very file
    // being written: a name that leads elsewhere since the check above
    // moves nothing.
    DWORD error = NO_ERROR;
    UniqueKernelHandle renamer =
        OpenInFolder(m_hFolder.get(), kLogFileName, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, error);
    FileIdentity written, named;
    DWORD attributes = 0;
    if (renamer && (!ReadIdentity(m_hFile.get(), written, attributes) ||
                    !ReadIdentity(renamer.get(), named, attributes) || !(written == named))) {
        // Someone put another file in its place: begin a new one, checked
        // as at the start.
        m_hFile.reset();
        return OpenFile();
    }
    // A reader that does not share deletion holds the name: write on past
    // the cap and try again with the next message.
    if (!renamer || !RenameInFolder(renamer.get(), m_hFolder.get(), kOldLogFileName, error)) {
        const bool first = !m_bRenameFailed;
        m_bRenameFailed = true;
        if (first)
            return {L"WARNING Log file %ls could not be renamed (error %u); writing on past its cap", error};
        return {};
    }
    m_bRenameFailed = false;
    renamer.reset();
    m_hFile.reset();
    return OpenFile();
}

void CLogFile::Write(std::wstring_view text)
{
    const Failure failure = WriteLocked(text);
    // Said after the lock: the line may come back here through the trace.
    if (failure.format)
        DebugPrint(failure.format, m_Path.c_str(), failure.error);
}

CLogFile::Failure CLogFile::WriteLocked(std::wstring_view text)
{
    Failure failure;
    SrwExclusiveLock lock = LockExclusive(m_Lock);
    if (m_hFile) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        const std::string lines = FormatLogLines({now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                                                  now.wSecond, now.wMilliseconds},
                                                 text);
        if (!lines.empty() && m_Size > 0 && m_Size + lines.size() > m_MaxBytes)
            failure = Rotate();
        DWORD written = 0;
        if (m_hFile && !lines.empty()) {
            const bool ok = WriteFile(m_hFile.get(), lines.data(), static_cast<DWORD>(lines.size()), &written,
                                      nullptr) &&
                            written == lines.size();
            m_Size += written;
            if (!ok && !m_bWriteFailed)
                failure = {L"ERROR Log file %ls could not be written (error %u); the trace goes on without it",
                           GetLastError()};
            m_bWriteFailed = !ok;
        }
    }
    return failure;
}

DWORD ReadLogFileMaxBytes(CSettingsStore& settings)
{
    DWORD maxBytes = 0;
    if (!settings.ReadDword(kLogFileMaxBytesValueName, maxBytes))
        return kDefaultLogFileMaxBytes;
    return std::max(maxBytes, kMinLogFileMaxBytes);
}

std::unique_ptr<CLogFile> StartServiceLog()
{
    const std::wstring programData = ProgramDataFolder();
    if (programData.empty()) {
        DebugPrint(L"ERROR ProgramData folder unknown; no log file");
        return nullptr;
    }
    CSettingsStore settings(HKEY_LOCAL_MACHINE);
    auto log = std::make_unique<CLogFile>(programData + L"\\" + kLogFolderName, ReadLogFileMaxBytes(settings));
    if (!log->IsOpen())
        return nullptr;
    log->CaptureTrace();
    return log;
}
