// Runs the toast centre of the notifications plug-in as the plug-in does, on a single-threaded
// apartment, and tells on standard output what it did, one line each (read by
// runner/tests/windows_host_test.cpp):
//   "start <id> 0x<result>"            for an invalid app user model id, then for a valid one;
//   "registry <value> [<data>]"        what the start registered for the current user;
//   "activated [<launch as hex>]"      what reached the handler from a click sent through COM;
//   "show 0x<result>", "remove all 0x<result>";
//   "activator after end 0x<result>"  whether COM still reaches an activator after the centre ended.
// Arguments: app user model id, activator GUID, the launch text of the click.
#include "plugins/notifications/windows_toast_centre.h"

#include <windows.h>
#include <objbase.h>

#include <cstdarg>
#include <cstdio>
#include <string>

// Outside an anonymous namespace, so that the compiler does not take it for a class without
// implementations (see windows_toast_centre.cpp).
namespace toast_check {
struct ActivationCallback : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Activate(LPCWSTR appUserModelId, LPCWSTR invokedArgs, const void *data,
                                               ULONG count) = 0;
};
} // namespace toast_check

namespace {

void say(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::printf("\n");
    std::fflush(stdout);
}

std::u16string text(const wchar_t *wide)
{
    return std::u16string(reinterpret_cast<const char16_t *>(wide));
}

std::string hex(const std::u16string &text)
{
    std::string utf8(WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t *>(text.data()), int(text.size()),
                                         nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t *>(text.data()), int(text.size()), utf8.data(),
                        int(utf8.size()), nullptr, nullptr);
    std::string hexed;
    char digits[3];
    for (const unsigned char byte : utf8) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hexed += digits;
    }
    return hexed;
}

void sayRegistryValue(const std::wstring &key, const wchar_t *name, const char *label)
{
    wchar_t data[512] = {};
    DWORD size = sizeof data;
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size);
    if (status != ERROR_SUCCESS)
        say("registry %s missing", label);
    else
        say("registry %s [%s]", label, hex(text(data)).c_str());
}

// A click as Windows delivers it: COM finds the class registered under the activator GUID and
// calls INotificationActivationCallback::Activate with the toast's launch text.
HRESULT click(const CLSID &activator, const wchar_t *appId, const wchar_t *launch)
{
    static constexpr IID callbackId{0x53e31837, 0x6600, 0x4a81, {0x93, 0x95, 0x75, 0xcf, 0xfe, 0x74, 0x6f, 0x94}};
    using Callback = toast_check::ActivationCallback;
    IClassFactory *factory = nullptr;
    HRESULT result = CoGetClassObject(activator, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void **>(&factory));
    if (FAILED(result))
        return result;
    Callback *callback = nullptr;
    result = factory->CreateInstance(nullptr, callbackId, reinterpret_cast<void **>(&callback));
    factory->Release();
    if (FAILED(result))
        return result;
    result = callback->Activate(appId, launch, nullptr, 0);
    callback->Release();
    return result;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4)
        return 64;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring guid = std::wstring(L"{") + argv[2] + L"}";
    CLSID activator{};
    CLSIDFromString(guid.c_str(), &activator);

    ToastApp app;
    app.displayName = u"KiVo";
    app.activatorGuid = text(argv[2]);
    app.executablePath = u"C:\\KiVo\\kivo.exe";
    {
        WindowsToastCentre refused([](const std::u16string &) {});
        app.appUserModelId = u"KiVo app";
        say("start [%s] 0x%08lx", hex(app.appUserModelId).c_str(), static_cast<unsigned long>(refused.start(app)));
    }
    {
        WindowsToastCentre centre([](const std::u16string &launch) { say("activated [%s]", hex(launch).c_str()); });
        app.appUserModelId = text(argv[1]);
        say("start [%s] 0x%08lx", hex(app.appUserModelId).c_str(), static_cast<unsigned long>(centre.start(app)));

        const std::wstring appKey = std::wstring(L"Software\\Classes\\AppUserModelId\\") + argv[1];
        sayRegistryValue(appKey, L"DisplayName", "DisplayName");
        sayRegistryValue(appKey, L"CustomActivator", "CustomActivator");
        sayRegistryValue(L"Software\\Classes\\CLSID\\" + guid + L"\\LocalServer32", nullptr, "LocalServer32");

        say("click 0x%08lx", static_cast<unsigned long>(click(activator, argv[1], argv[3])));
        say("show 0x%08lx", static_cast<unsigned long>(centre.show(u"Vaccination - Luna", u"Due: 14:30", u"pet-1")));
        say("remove all 0x%08lx", static_cast<unsigned long>(centre.removeAll()));
    }
    say("activator after end 0x%08lx", static_cast<unsigned long>(click(activator, argv[1], argv[3])));
    CoUninitialize();
    return 0;
}
