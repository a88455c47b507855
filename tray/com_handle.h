#pragma once
// Owners for COM interface pointers, BSTRs and VARIANTs: released, freed or
// cleared exactly once, on every path.
#include <windows.h>
#include <oleauto.h>

#include "common/win32/unique_handle.h"

template <typename Interface>
struct ComPtrTraits {
    using Handle = Interface*;
    static Handle Invalid() { return nullptr; }
    static bool IsValid(Handle p) { return p != nullptr; }
    static void Close(Handle p) { p->Release(); }
};
// Called through like the interface pointer it holds.
template <typename Interface>
class ComPtr : public UniqueHandle<ComPtrTraits<Interface>> {
public:
    using UniqueHandle<ComPtrTraits<Interface>>::UniqueHandle;
    Interface* operator->() const { return this->get(); }
};

// Asks `from` for another interface; an empty result on failure.
template <typename Interface, typename From>
HRESULT QueryComInterface(From* from, ComPtr<Interface>& to)
{
    return from->QueryInterface(__uuidof(Interface), reinterpret_cast<void**>(to.put()));
}

class CBstr : public UniqueHandle<NullHandleTraits<BSTR, SysFreeString>> {
public:
    explicit CBstr(const wchar_t* text) : UniqueHandle(SysAllocString(text)) {}
};

class CVariant {
public:
    CVariant() { VariantInit(&m_value); }
    // A VT_BSTR holding a copy of the text.
    explicit CVariant(const wchar_t* text) : CVariant()
    {
        m_value.vt = VT_BSTR;
        m_value.bstrVal = SysAllocString(text);
    }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;
    ~CVariant() { VariantClear(&m_value); }

    // For by-value VARIANT parameters; the callee does not own the copy.
    const VARIANT& get() const { return m_value; }

private:
    VARIANT m_value;
};
