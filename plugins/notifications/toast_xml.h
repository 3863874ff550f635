// The XML of a Windows toast, built from plain texts. Portable (UTF-16 in, UTF-16 out), so that it
// is tested on every platform; the Windows notification centre loads it with XmlDocument.LoadXml.
#pragma once

#include <string>
#include <string_view>

// A toast with a title line, a body and the text handed back when it is clicked (`launch`). Text
// that XML cannot carry is left out rather than failing the whole toast: control characters other
// than tab and line breaks, unpaired surrogates and the non-characters U+FFFE and U+FFFF.
std::u16string toastXml(std::u16string_view title, std::u16string_view body, std::u16string_view launch);
