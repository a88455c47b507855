#pragma once
// One owner per kind of Win32 handle: closed exactly once, on every path.
// Paired calls (a lock and its release, a selection and its undoing) are
// owners too, so nothing is left held on an early return.
#include <windows.h>

#include <utility>

template <typename Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : m_handle(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Handle get() const { return m_handle; }
    explicit operator bool() const { return Traits::IsValid(m_handle); }

    // For out-parameters: closes what is held and hands out the slot.
    Handle* put()
    {
        reset();
        return &m_handle;
    }

    Handle release() { return std::exchange(m_handle, Traits::Invalid()); }

    void reset(Handle handle = Traits::Invalid())
    {
        if (Traits::IsValid(m_handle))
            Traits::Close(m_handle);
        m_handle = handle;
    }

private:
    Handle m_handle = Traits::Invalid();
};

// Kernel objects whose failure value is null (events, threads, processes).
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) { CloseHandle(h); }
};
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;

// Handles whose failure value is null and that one function closes.
template <typename H, auto CloseFn>
struct NullHandleTraits {
    using Handle = H;
    static Handle Invalid() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr; }
    static void Close(Handle h) { CloseFn(h); }
};

using UniqueHKey = UniqueHandle<NullHandleTraits<HKEY, RegCloseKey>>;
using UniqueScHandle = UniqueHandle<NullHandleTraits<SC_HANDLE, CloseServiceHandle>>;
using UniqueFont = UniqueHandle<NullHandleTraits<HFONT, DeleteObject>>;
using UniqueIcon = UniqueHandle<NullHandleTraits<HICON, DestroyIcon>>;
using UniqueModule = UniqueHandle<NullHandleTraits<HMODULE, FreeLibrary>>;
// Memory the system allocated for the caller (security descriptors).
using UniqueLocalMemory = UniqueHandle<NullHandleTraits<HLOCAL, LocalFree>>;

// A timer of the default timer queue. Deleting it waits for a callback
// that is running, so nothing it uses goes away under it.
inline void DeleteTimerQueueTimerWaiting(HANDLE timer) { DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE); }
using UniqueTimerQueueTimer = UniqueHandle<NullHandleTraits<HANDLE, DeleteTimerQueueTimerWaiting>>;

// A held SRW lock, released when its owner goes.
using SrwExclusiveLock = UniqueHandle<NullHandleTraits<PSRWLOCK, ReleaseSRWLockExclusive>>;
using SrwSharedLock = UniqueHandle<NullHandleTraits<PSRWLOCK, ReleaseSRWLockShared>>;
[[nodiscard]] inline SrwExclusiveLock LockExclusive(SRWLOCK& lock)
{
    AcquireSRWLockExclusive(&lock);
    return SrwExclusiveLock(&lock);
}
[[nodiscard]] inline SrwSharedLock LockShared(SRWLOCK& lock)
{
    AcquireSRWLockShared(&lock);
    return SrwSharedLock(&lock);
}

// A console control handler, removed again when its owner goes; empty when
// it could not be added.
inline void RemoveConsoleCtrlHandler(PHANDLER_ROUTINE routine) { SetConsoleCtrlHandler(routine, FALSE); }
using ConsoleCtrlHandler = UniqueHandle<NullHandleTraits<PHANDLER_ROUTINE, RemoveConsoleCtrlHandler>>;
[[nodiscard]] inline ConsoleCtrlHandler AddConsoleCtrlHandler(PHANDLER_ROUTINE routine)
{
    return ConsoleCtrlHandler(SetConsoleCtrlHandler(routine, TRUE) ? routine : nullptr);
}

// Handles given back to the object they came from: a window's device
// context to the window, the object a selection replaced to the DC.
template <typename Owner, typename H, auto GiveBackFn>
struct OwnedHandleTraits {
    struct Handle {
        Owner owner;
        H handle;
    };
    static Handle Invalid() { return {}; }
    static bool IsValid(const Handle& h) { return h.handle != nullptr; }
    static void Close(const Handle& h) { GiveBackFn(h.owner, h.handle); }
};

// A window's device context (GetDC), released to its window.
using UniqueWindowDc = UniqueHandle<OwnedHandleTraits<HWND, HDC, ReleaseDC>>;
[[nodiscard]] inline UniqueWindowDc GetWindowDc(HWND hWnd) { return UniqueWindowDc({hWnd, GetDC(hWnd)}); }

// An object selected into a DC: the object it replaced is selected back.
using UniqueSelection = UniqueHandle<OwnedHandleTraits<HDC, HGDIOBJ, SelectObject>>;
[[nodiscard]] inline UniqueSelection SelectIntoDc(HDC dc, HGDIOBJ object)
{
    return UniqueSelection({dc, SelectObject(dc, object)});
}

// Undoes, when the scope ends, a change that no handle stands for (a
// process-wide value set for a while).
template <typename Undo>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(Undo undo) : m_undo(std::move(undo)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { m_undo(); }

private:
    Undo m_undo;
};
