#pragma once
// Text rules shared by the tray icon and its balloons.
#include <string>
#include <string_view>

namespace Shell {
/// The first `maxUnits` UTF-16 units of `text`, one fewer when the cut would split a
/// surrogate pair.
std::u16string_view CutUnits(std::u16string_view text, std::size_t maxUnits);
/// A menu text with "&" mnemonics ("&&" a literal "&") as a GTK/dbusmenu label in UTF-8,
/// where "_" marks the mnemonic and "__" is a literal "_".
std::string MnemonicLabel(std::u16string_view text);
}  // namespace Shell
