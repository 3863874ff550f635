/*
 * Shows and clears toasts through Windows Runtime interfaces and receives clicks through a COM
 * class object. start() writes the app's registration for the current user, names the process and
 * registers the class object; it must succeed before show() or removeAll() has an effect. show()
 * turns toastXml's text into a document, the document into a toast, and hands that to a cached
 * notifier. For a click, COM asks ActivatorFactory for an Activator, which calls the handler in
 * the shared ActivationTarget. Errors are returned as HRESULTs, and nothing here initialises COM,
 * so the calling thread must have done so.
 */
#include "plugins/notifications/windows_toast_centre.h"

#include "plugins/notifications/toast_xml.h"

#include <windows.h>
#include <inspectable.h>
#include <objbase.h>
#include <roapi.h>
#include <shobjidl.h>
#include <winstring.h>
#include <wrl/client.h>

#include <atomic>

using Microsoft::WRL::ComPtr;

// COM objects end through Release(), never through delete on an interface pointer: Windows'
// interfaces (and ours below, declared as Windows declares them) have no virtual destructor by
// design.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#ifndef E_ILLEGAL_METHOD_CALL
#define E_ILLEGAL_METHOD_CALL _HRESULT_TYPEDEF_(0x8000000EL)
#endif

// The Windows Runtime and shell interfaces used here, as Windows defines them, under names of our
// own: MinGW-w64's headers do not carry them. Every one is reached through QueryInterface or an
// activation factory with its IID, so a system without it answers E_NOINTERFACE; only the methods
// up to the last one used are listed, in their order. Not in an anonymous namespace: the compiler
// would then know every class derived from them (none, as Windows implements them) and could turn
// calls through them into calls to nothing.
namespace kivo_toast_abi {

constexpr IID toastNotificationManagerStatics{0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
// A separate interface of the same manager class: the history is reached only through this one, by
// QueryInterface from the first.
constexpr IID toastNotificationManagerStatics2{0x7ab93c52, 0x0e48, 0x4750, {0xba, 0x9d, 0x1a, 0x41, 0x13, 0x98, 0x18, 0x47}};
constexpr IID toastNotificationFactory{0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr IID xmlDocument{0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
constexpr IID xmlDocumentIO{0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
constexpr IID notificationActivationCallback{0x53e31837, 0x6600, 0x4a81, {0x93, 0x95, 0x75, 0xcf, 0xfe, 0x74, 0x6f, 0x94}};

// Windows.UI.Notifications.IToastNotifier
struct ToastNotifier : IInspectable
{
    // Calls go by position in the function table, so this must stay the first method after
    // IInspectable's own.
    virtual HRESULT STDMETHODCALLTYPE Show(IInspectable *toastNotification) = 0;
};

// Windows.UI.Notifications.IToastNotificationHistory
struct ToastNotificationHistory : IInspectable
{
    // Only ClearWithId is called. The six methods before it keep its place in the table; removing
    // or reordering one would make the call land on another function.
    virtual HRESULT STDMETHODCALLTYPE RemoveGroup(HSTRING group) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveGroupWithId(HSTRING group, HSTRING applicationId) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveGroupedTagWithId(HSTRING tag, HSTRING group, HSTRING applicationId) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveGroupedTag(HSTRING tag, HSTRING group) = 0;
    virtual HRESULT STDMETHODCALLTYPE Remove(HSTRING tag) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearWithId(HSTRING applicationId) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics
struct ToastNotificationManagerStatics : IInspectable
{
    // Not called, but it holds the slot before CreateToastNotifierWithId.
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(ToastNotifier **notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING applicationId, ToastNotifier **notifier) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics2
struct ToastNotificationManagerStatics2 : IInspectable
{
    virtual HRESULT STDMETHODCALLTYPE get_History(ToastNotificationHistory **history) = 0;
};

// Windows.UI.Notifications.IToastNotificationFactory; the content is an IXmlDocument, the result
// an IToastNotification.
struct ToastNotificationFactory : IInspectable
{
    // Expects the IXmlDocument pointer of the content, not just any interface of the same object.
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable *content, IInspectable **toastNotification) = 0;
};

// Windows.Data.Xml.Dom.IXmlDocumentIO
struct XmlDocumentIO : IInspectable
{
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

// The shell's INotificationActivationCallback, which a toast's activator implements.
struct NotificationUserInputData
{
    LPCWSTR key;
    LPCWSTR value;
};
struct NotificationActivationCallback : IUnknown
{
    // Windows calls this through the table, so signature and calling convention must match the
    // shell's declaration exactly.
    virtual HRESULT STDMETHODCALLTYPE Activate(LPCWSTR appUserModelId, LPCWSTR invokedArgs,
                                               const NotificationUserInputData *data, ULONG count) = 0;
};

} // namespace kivo_toast_abi

namespace {

namespace abi = kivo_toast_abi;

// char16_t and wchar_t are both 16 bits wide on Windows, so the pointer is only reinterpreted. It
// is valid no longer than `text` is alive and unchanged.
const wchar_t *wide(const std::u16string &text)
{
    return reinterpret_cast<const wchar_t *>(text.c_str());
}

// A Windows Runtime string holding a copy of `text`.
class HString
{
public:
    explicit HString(std::u16string_view text)
    {
        // The length is passed explicitly, so the view needs no terminating null. Empty text
        // succeeds with a null handle; success must therefore be read from result(), not from
        // get().
        m_result = WindowsCreateString(reinterpret_cast<const wchar_t *>(text.data()), UINT32(text.size()), &m_string);
    }
    ~HString() { WindowsDeleteString(m_string); }
    // A copy would delete the same handle a second time.
    HString(const HString &) = delete;
    HString &operator=(const HString &) = delete;

    HRESULT result() const { return m_result; }
    HSTRING get() const { return m_string; }

private:
    HSTRING m_string = nullptr;
    HRESULT m_result = E_FAIL;
};

// The IID must be the one belonging to Interface: the cast to void ** hides a mismatch from the
// compiler, and calls would then go through the wrong table.
template <typename Interface>
HRESULT activationFactory(std::u16string_view className, const IID &iid, ComPtr<Interface> &factory)
{
    const HString name(className);
    if (FAILED(name.result()))
        return name.result();
    return RoGetActivationFactory(name.get(), iid, reinterpret_cast<void **>(factory.ReleaseAndGetAddressOf()));
}

// Where the activator's handler lives: COM may keep an activator after the centre has gone, and
// then a click reaches nobody.
struct ActivationTarget
{
    // Emptied when the centre is destroyed; Activator tests it before calling.
    WindowsToastCentre::ActivationHandler handler;
};

// COM objects of the activator. Reference counts are atomic: COM may release from another thread.
template <typename Interface>
class ComObject : public Interface
{
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The result of this thread's own decrement is kept, so exactly one caller sees zero, and
        // the member is not read again after the object is deleted.
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Protected, so outside code cannot delete the object past its count; virtual, so that the
    // derived class's shared target is released too.
    virtual ~ComObject() = default;

    // The common QueryInterface: each object answers to IUnknown and to the one interface it
    // implements. For anything else the out pointer is set to null, as COM requires.
    HRESULT answer(const IID &asked, const IID &implemented, void **object)
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(asked, IID_IUnknown) || IsEqualIID(asked, implemented)) {
            *object = static_cast<Interface *>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

private:
    // Starts at one, the creator's reference; whoever calls new must also call Release().
    std::atomic<ULONG> m_references{1};
};

class Activator final : public ComObject<abi::NotificationActivationCallback>
{
public:
    explicit Activator(std::shared_ptr<ActivationTarget> target) : m_target(std::move(target)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        return answer(iid, abi::notificationActivationCallback, object);
    }

    // Runs for each click with the toast's launch text; null becomes an empty string. The text is
    // copied because the buffer belongs to the caller. After the centre has gone, the click is
    // still answered with S_OK.
    HRESULT STDMETHODCALLTYPE Activate(LPCWSTR, LPCWSTR invokedArgs, const abi::NotificationUserInputData *,
                                       ULONG) override
    {
        if (m_target->handler)
            m_target->handler(invokedArgs ? std::u16string(reinterpret_cast<const char16_t *>(invokedArgs)) : std::u16string());
        return S_OK;
    }

private:
    std::shared_ptr<ActivationTarget> m_target;
};

// The class object COM holds while the activator is registered. It shares the target with every
// Activator it makes, so neither needs a pointer to the centre.
class ActivatorFactory final : public ComObject<IClassFactory>
{
public:
    explicit ActivatorFactory(std::shared_ptr<ActivationTarget> target) : m_target(std::move(target)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        return answer(iid, IID_IClassFactory, object);
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The count goes from 1 to 2 when QueryInterface succeeds and back to 1 with Release(),
        // leaving the caller as sole owner. When it fails, Release() takes the count to 0 and the
        // object is deleted.
        auto *activator = new Activator(m_target);
        const HRESULT result = activator->QueryInterface(iid, object);
        activator->Release();
        return result;
    }

    // Locks are not counted: the registration ends with the centre, whatever clients ask for.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::shared_ptr<ActivationTarget> m_target;
};

// A value under HKEY_CURRENT_USER, its key made when missing.
HRESULT writeUserValue(const std::u16string &key, const wchar_t *name, const std::u16string &value)
{
    // The size is in bytes and includes the terminating null: "abc" gives (3 + 1) * 2 = 8. A null
    // `name` writes the key's default value.
    const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, wide(key), name, REG_SZ, wide(value),
                                           DWORD((value.size() + 1) * sizeof(char16_t)));
    return HRESULT_FROM_WIN32(status);
}

// Windows' rule for an app user model id; it also becomes a registry key name.
bool isValidAppUserModelId(const std::u16string &id)
{
    // 128 units are accepted, 129 are not.
    if (id.empty() || id.size() > 128)
        return false;
    for (const char16_t unit : id) {
        // The comparison rejects the space and all control characters below it. A backslash would
        // split the registry key into subkeys.
        if (unit <= u' ' || unit == u'\\')
            return false;
    }
    return true;
}

} // namespace

struct WindowsToastCentre::Private
{
    // Shared with the factory and the activators, so it remains valid for those COM keeps after
    // this object is destroyed.
    std::shared_ptr<ActivationTarget> target = std::make_shared<ActivationTarget>();
    std::u16string appUserModelId;
    // Zero means that no class object is registered; the destructor relies on it.
    DWORD activatorCookie = 0;
    // Set as the last step of start(), so true implies that appUserModelId is filled and the class
    // object is registered.
    bool started = false;
    // These three are fetched on first use and then kept for later calls.
    ComPtr<abi::ToastNotificationManagerStatics> manager;
    ComPtr<abi::ToastNotifier> notifier;
    ComPtr<abi::ToastNotificationFactory> toastFactory;

    // Ties the app id to its display name and activator, and the activator's CLSID to the program
    // COM launches when no process serves it. `activator` must already have its braces, as it
    // becomes a key name. Writing stops at the first failure; values written before it stay.
    HRESULT registerApp(const ToastApp &app, const std::u16string &activator)
    {
        const std::u16string appKey = u"Software\\Classes\\AppUserModelId\\" + app.appUserModelId;
        HRESULT result = writeUserValue(appKey, L"DisplayName", app.displayName);
        if (SUCCEEDED(result))
            result = writeUserValue(appKey, L"CustomActivator", activator);
        // The quotes keep a path with spaces together as one program name; the null name makes it
        // the default value of LocalServer32.
        if (SUCCEEDED(result) && !app.executablePath.empty())
            result = writeUserValue(u"Software\\Classes\\CLSID\\" + activator + u"\\LocalServer32", nullptr,
                                    u"\"" + app.executablePath + u"\"");
        return result;
    }

    // A non-null notifier stands for the whole set: manager, notifier and toast factory are then
    // all present.
    HRESULT ensureNotifier()
    {
        if (notifier)
            return S_OK;
        HRESULT result = ensureManager();
        if (SUCCEEDED(result)) {
            const HString id(appUserModelId);
            result = FAILED(id.result()) ? id.result() : manager->CreateToastNotifierWithId(id.get(), notifier.ReleaseAndGetAddressOf());
        }
        if (SUCCEEDED(result))
            result = activationFactory(u"Windows.UI.Notifications.ToastNotification", abi::toastNotificationFactory,
                                       toastFactory);
        // The notifier may exist although the factory failed. Keeping it would make the next call
        // return early, and show() would use a null toastFactory.
        if (FAILED(result))
            notifier.Reset();
        return result;
    }

    // Separate from ensureNotifier because removeAll() needs the manager alone. After a failure
    // the pointer stays null, so the next call tries again.
    HRESULT ensureManager()
    {
        if (manager)
            return S_OK;
        return activationFactory(u"Windows.UI.Notifications.ToastNotificationManager",
                                 abi::toastNotificationManagerStatics, manager);
    }
};

// Only stores the handler; Windows is first involved in start().
WindowsToastCentre::WindowsToastCentre(ActivationHandler onActivated)
    : d(std::make_unique<Private>())
{
    d->target->handler = std::move(onActivated);
}

WindowsToastCentre::~WindowsToastCentre()
{
    // Revoking comes first so that COM gets no new activators from the factory. Clearing the
    // handler then silences those still alive, whose callback may refer to things that are going
    // away.
    if (d->activatorCookie)
        CoRevokeClassObject(d->activatorCookie);
    d->target->handler = nullptr;
}

long WindowsToastCentre::start(const ToastApp &app)
{
    // S_FALSE counts as success; the new values are ignored, even when they differ.
    if (d->started)
        return S_FALSE;
    if (!isValidAppUserModelId(app.appUserModelId) || app.displayName.empty())
        return E_INVALIDARG;
    // The GUID is accepted with or without braces; the form with braces is needed both for parsing
    // and for the registry. Only the first character is tested, and CLSIDFromString rejects what
    // is still malformed.
    std::u16string activator = app.activatorGuid;
    if (activator.empty() || activator.front() != u'{')
        activator = u"{" + activator + u"}";
    CLSID activatorId{};
    if (FAILED(CLSIDFromString(wide(activator), &activatorId)))
        return E_INVALIDARG;

    // The registry entries come first, so that Windows can resolve the id and its activator by the
    // time the process takes that id.
    if (const HRESULT result = d->registerApp(app, activator); FAILED(result))
        return result;
    if (const HRESULT result = SetCurrentProcessExplicitAppUserModelID(wide(app.appUserModelId)); FAILED(result))
        return result;
    // Registration takes its own reference, so ours is released either way; if it failed, that
    // release deletes the factory. REGCLS_MULTIPLEUSE lets one registration serve repeated clicks.
    auto *factory = new ActivatorFactory(d->target);
    const HRESULT result = CoRegisterClassObject(activatorId, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                                 &d->activatorCookie);
    factory->Release();
    if (FAILED(result))
        return result;
    // Stored only after every step has succeeded; an earlier return leaves the centre unstarted,
    // and start() can be called again.
    d->appUserModelId = app.appUserModelId;
    d->started = true;
    return S_OK;
}

bool WindowsToastCentre::isStarted() const
{
    return d->started;
}

long WindowsToastCentre::show(std::u16string_view title, std::u16string_view body, std::u16string_view launch)
{
    if (!d->started)
        return E_ILLEGAL_METHOD_CALL;
    if (const HRESULT result = d->ensureNotifier(); FAILED(result))
        return result;

    // Each step below runs only if the one before succeeded, so the first failure is what the
    // caller gets, and a pointer left null by a failed step is not used.
    const HString documentClass(u"Windows.Data.Xml.Dom.XmlDocument");
    ComPtr<IInspectable> document;
    HRESULT result = FAILED(documentClass.result()) ? documentClass.result()
                                                     : RoActivateInstance(documentClass.get(), document.GetAddressOf());
    ComPtr<abi::XmlDocumentIO> loader;
    if (SUCCEEDED(result))
        result = document->QueryInterface(abi::xmlDocumentIO, reinterpret_cast<void **>(loader.GetAddressOf()));
    if (SUCCEEDED(result)) {
        // HString copies the text, so the temporary string from toastXml may end with this
        // statement.
        const HString xml(toastXml(title, body, launch));
        result = FAILED(xml.result()) ? xml.result() : loader->LoadXml(xml.get());
    }
    ComPtr<IInspectable> content;
    // Loading and content are two interfaces of one document: the text went in through
    // IXmlDocumentIO, but the toast factory takes IXmlDocument.
    if (SUCCEEDED(result))
        result = document->QueryInterface(abi::xmlDocument, reinterpret_cast<void **>(content.GetAddressOf()));
    ComPtr<IInspectable> toast;
    if (SUCCEEDED(result))
        result = d->toastFactory->CreateToastNotification(content.Get(), toast.GetAddressOf());
    if (SUCCEEDED(result))
        result = d->notifier->Show(toast.Get());
    return result;
}

long WindowsToastCentre::removeAll()
{
    // Without a successful start there is no app id to clear, so this returns a success code and
    // leaves Windows alone.
    if (!d->started)
        return S_FALSE;
    HRESULT result = d->ensureManager();
    ComPtr<abi::ToastNotificationManagerStatics2> manager2;
    if (SUCCEEDED(result))
        result = d->manager->QueryInterface(abi::toastNotificationManagerStatics2,
                                            reinterpret_cast<void **>(manager2.GetAddressOf()));
    ComPtr<abi::ToastNotificationHistory> history;
    if (SUCCEEDED(result))
        result = manager2->get_History(history.GetAddressOf());
    if (SUCCEEDED(result)) {
        // The id names the app explicitly, matching the notifier that show() creates with the same
        // id.
        const HString id(d->appUserModelId);
        result = FAILED(id.result()) ? id.result() : history->ClearWithId(id.get());
    }
    return result;
}
