// Starts kivo.exe (beside this program) with the command line "kivo.exe " followed by the text of
// KIVO_TEST_COMMAND_LINE, in which \uXXXX stands for one UTF-16 unit (so a test can pass a lone
// surrogate), and returns kivo.exe's exit code. Standard output and error are passed on.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring unescaped(const std::wstring &text)
{
    std::wstring result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, L"\\u") == 0 && i + 6 <= text.size()) {
            result.push_back(static_cast<wchar_t>(std::wcstoul(text.substr(i + 2, 4).c_str(), nullptr, 16)));
            i += 5;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

} // namespace

int wmain()
{
    wchar_t tail[4096] = {};
    GetEnvironmentVariableW(L"KIVO_TEST_COMMAND_LINE", tail, 4096);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self);
    program = program.substr(0, program.find_last_of(L'\\') + 1) + L"kivo.exe";

    std::wstring commandLine = L"kivo.exe " + unescaped(tail);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return 100;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 101;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}
