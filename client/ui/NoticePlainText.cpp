/*
 * Turns a notice's HTML into plain text. The UTF-16 input becomes UTF-8, and libxml2's HTML parser
 * builds a tree from it in recovery mode. Collect walks that tree depth-first: it appends text and
 * CDATA, skips hidden subtrees and puts line ends around block elements. Collapse then squeezes
 * the whitespace. The result, converted back to UTF-16, is cut to maxUnits with an ellipsis when
 * it is too long.
 */
#include "client/ui/NoticePlainText.h"

#include "common/TextConv.h"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Elements whose content a reader never sees as text.
bool Hidden(std::string_view name)
{
    for (const char* n : {"script", "style", "noscript", "template", "head", "title", "iframe", "object", "svg"})
        if (name == n)
            return true;
    return false;
}

bool Block(std::string_view name)
{
    for (const char* n : {"p", "div", "li", "tr", "br", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "table",
                          "blockquote", "pre", "hr", "section", "article", "header", "footer", "dd", "dt"})
        if (name == n)
            return true;
    return false;
}

// Siblings are walked in the loop and children by recursion. Comments, processing instructions and
// other node kinds add nothing. A block gets a line end before and after it, and Collapse merges
// the repeats: "<p>a</p><p>b</p>" gives "\na\n\nb\n", then "a\nb".
void Collect(xmlNode* node, std::string& out)
{
    for (; node; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                out += reinterpret_cast<const char*>(node->content);
            continue;
        }
        if (node->type != XML_ELEMENT_NODE)
            continue;
        // A nameless element gets an empty name, which is neither hidden nor a block, so its
        // children are still collected.
        const std::string_view name = node->name ? reinterpret_cast<const char*>(node->name) : "";
        if (Hidden(name))
            continue;
        const bool block = Block(name);
        if (block)
            out += '\n';
        Collect(node->children, out);
        if (block)
            out += '\n';
    }
}

// Runs of blanks become one space, runs of line ends one line end; none at either end.
std::string Collapse(const std::string& text)
{
    std::string out;
    // Separators stay pending until the next visible character and are written only before it, so
    // leading and trailing blanks vanish. A pending line end wins over a pending space: "a \n b"
    // becomes "a\nb".
    bool space = false, line = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            line = true;
        } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
            space = true;
        } else {
            if (!out.empty() && line)
                out += '\n';
            else if (!out.empty() && space)
                out += ' ';
            line = space = false;
            out += c;
        }
    }
    return out;
}

}  // namespace

std::u16string NoticePlainText(const std::u16string& html, std::size_t maxUnits)
{
    const std::string utf8 = TextConv::ToUtf8(html);
    // Empty input returns at once, without parsing, whatever maxUnits is.
    if (utf8.empty())
        return {};
    // RECOVER keeps parsing past malformed markup, NOERROR and NOWARNING silence the parser's
    // reports, and NONET stops it from fetching anything over the network. The encoding is stated
    // as UTF-8 to match the conversion above.
    htmlDocPtr doc = htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    std::string text;
    // If the parser returns no document, the text stays empty and an empty string comes back.
    if (doc) {
        Collect(xmlDocGetRootElement(doc), text);
        xmlFreeDoc(doc);
    }
    std::u16string plain = TextConv::FromUtf8(Collapse(text));
    if (plain.size() <= maxUnits)
        return plain;
    // One unit is kept for the ellipsis: with maxUnits 10, 9 units plus "…" make 10. If unit 9
    // (index 8) is a high surrogate, the cut moves to 8 and the result is 9 units. maxUnits 0
    // gives an empty string with no ellipsis.
    std::size_t cut = maxUnits > 0 ? maxUnits - 1 : 0;
    // Never half of a surrogate pair.
    if (cut > 0 && plain[cut - 1] >= 0xD800 && plain[cut - 1] <= 0xDBFF)
        --cut;
    plain.resize(cut);
    if (maxUnits > 0)
        plain += u'…';
    return plain;
}
