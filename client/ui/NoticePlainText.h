#pragma once
// A notice's HTML as the plain text a desktop notification shows: what a reader would see of
// the page, without its markup, scripts or styles.
#include <cstddef>
#include <string>

/// The text of `html` with whitespace collapsed, blocks and line breaks as line ends, cut to
/// `maxUnits` UTF-16 units (then ending in "…"). Malformed HTML gives what a browser would
/// still show of it; no entity or tag survives as markup.
std::u16string NoticePlainText(const std::u16string& html, std::size_t maxUnits);
