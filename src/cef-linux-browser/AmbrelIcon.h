#pragma once

// The window icon as X11 property data: three images (16, 32 and 256 pixels
// square), each its width, its height and its ARGB pixels row by row, one
// `long` item each. Generated from the logo at build time.
constexpr int AMBREL_ICON_ITEMS = (2 + 16 * 16) + (2 + 32 * 32) + (2 + 256 * 256);
extern const long ambrel_icon[AMBREL_ICON_ITEMS];
