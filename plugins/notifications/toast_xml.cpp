/*
 * Builds a toast's XML by joining fixed markup with three texts, each passed through appendEscaped
 * so that it cannot end its element or attribute.
 */
#include "plugins/notifications/toast_xml.h"

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Escaped for an element's text and for an attribute value in double or single quotes.
void appendEscaped(std::u16string &xml, std::u16string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A pair is copied whole and the index moves past its second half. A high surrogate
        // without a partner is dropped, and the unit after it is examined on its own.
        if (isHighSurrogate(unit)) {
            if (i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
                xml += unit;
                xml += text[++i];
            }
            continue;
        }
        // A low surrogate that gets here has no high one before it, since pairs are consumed
        // above.
        if (isLowSurrogate(unit) || unit == 0xFFFE || unit == 0xFFFF)
            continue;
        // "R&D <1>" becomes "R&amp;D &lt;1&gt;".
        switch (unit) {
        case u'&': xml += u"&amp;"; break;
        case u'<': xml += u"&lt;"; break;
        case u'>': xml += u"&gt;"; break;
        case u'"': xml += u"&quot;"; break;
        case u'\'': xml += u"&apos;"; break;
        // Line breaks in attribute values would be read back as spaces.
        case u'\t': xml += u"&#9;"; break;
        case u'\n': xml += u"&#10;"; break;
        case u'\r': xml += u"&#13;"; break;
        default:
            // The remaining control characters are dropped, because XML 1.0 forbids them even as
            // character references.
            if (unit >= 0x20)
                xml += unit;
        }
    }
}

} // namespace

// The launch text sits in a double-quoted attribute and the other two in elements; one escaping
// covers both places.
std::u16string toastXml(std::u16string_view title, std::u16string_view body, std::u16string_view launch)
{
    std::u16string xml = u"<toast launch=\"";
    appendEscaped(xml, launch);
    xml += u"\" activationType=\"foreground\"><visual><binding template=\"ToastGeneric\"><text>";
    appendEscaped(xml, title);
    xml += u"</text><text>";
    appendEscaped(xml, body);
    xml += u"</text></binding></visual></toast>";
    return xml;
}
