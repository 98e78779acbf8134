#pragma once
// Real pointer buttons through the X server's test input, behind a plain interface: the X
// headers' global Window clashes with the window layer's class, so they stay in
// RealPointer.cpp.
namespace RealPointer {
/// Presses or releases pointer button `button` (1 left, 3 right) where the pointer is, and
/// sends it to the server at once.
void Button(unsigned int button, bool down);
}  // namespace RealPointer
