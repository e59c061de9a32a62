// Windows' rpcndr.h defines `boolean` already, and libjpeg then leaves out its own typedef of it,
// which JUCE's JPEG loader names. Hiding rpcndr.h's guard while libjpeg's header is read gives
// libjpeg its own `boolean` (the same unsigned char) in JUCE's namespace for it.
#pragma push_macro("__RPCNDR_H__")
#undef __RPCNDR_H__
#include_next <jpeglib.h>
#pragma pop_macro("__RPCNDR_H__")
