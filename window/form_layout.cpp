/*
 * Holds the window's fixed layout as one constant table and turns its twips into pixels.
 * FormLayout hands out a view of the table without copying it, so the places are still in twips
 * and relative to each row's container. The rectangle form of ToPixels converts such a place by
 * rounding each of its four values with the other form.
 */
#include "window/form_layout.h"

#include <array>

#include "resources/captions.h"

namespace qalvenor::window {
namespace {

namespace r = qalvenor::resources;
using K = ControlKind;
using C = Container;

// tabIndex follows the row order from 0 to 21. The size is written out: a 23rd row needs 23 here,
// and a size larger than the rows would leave blank ones at the end.
constexpr std::array<ControlLayout, 22> kControls = {{
    {"SSTab1", K::TabControl, {}, C::Window, {0, 120, 7215, 2895}, 0, {}},
    {"txtNAME", K::TextBox, {}, C::RecordTab, {120, 600, 6015, 495}, 1, {}},
    {"txtPHON", K::TextBox, {}, C::RecordTab, {120, 1320, 6015, 495}, 2, {}},
    {"txtADDERSS", K::TextBox, {}, C::RecordTab, {120, 2040, 6015, 495}, 3, {}},
    {"TXTN", K::TextBox, {}, C::SearchTab, {120, 600, 6015, 495}, 4, {}},
    {"TXTPH", K::TextBox, {}, C::SearchTab, {120, 1320, 6015, 495}, 5, {}},
    {"TXTAD", K::TextBox, {}, C::SearchTab, {120, 2040, 6015, 495}, 6, {}},
    {"Label1", K::Label, r::kNameLabel, C::RecordTab, {6240, 720, 855, 375}, 7, "txtNAME"},
    {"Label2", K::Label, r::kPhoneLabel, C::RecordTab, {6240, 1320, 855, 375}, 8, "txtPHON"},
    {"Label3", K::Label, r::kAddressLabel, C::RecordTab, {6240, 2040, 855, 375}, 9, "txtADDERSS"},
    {"Label4", K::Label, r::kNameLabel, C::SearchTab, {6120, 600, 975, 375}, 10, "TXTN"},
    {"Label5", K::Label, r::kPhoneLabel, C::SearchTab, {6240, 1320, 855, 375}, 11, "TXTPH"},
    {"Label6", K::Label, r::kAddressLabel, C::SearchTab, {6120, 2040, 975, 375}, 12, "TXTAD"},
    {"Frame1", K::Frame, {}, C::Window, {120, 3120, 6975, 1455}, 13, {}},
    {"CMFRIST", K::PushButton, r::kFirstButton, C::Frame1, {720, 360, 1095, 375}, 14, {}},
    {"CMNEXT", K::PushButton, r::kNextButton, C::Frame1, {2040, 360, 1095, 375}, 15, {}},
    {"CMPRIV", K::PushButton, r::kPreviousButton, C::Frame1, {3480, 360, 1095, 375}, 16, {}},
    {"CMLAST", K::PushButton, r::kLastButton, C::Frame1, {4800, 360, 1095, 375}, 17, {}},
    {"CMDEL", K::PushButton, r::kDeleteButton, C::Frame1, {720, 840, 1095, 375}, 18, {}},
    {"CMADD", K::PushButton, r::kAddButton, C::Frame1, {2040, 840, 1095, 375}, 19, {}},
    {"CMUP", K::PushButton, r::kEditButton, C::Frame1, {3480, 840, 1095, 375}, 20, {}},
    {"CMRE", K::PushButton, r::kRefreshButton, C::Frame1, {4800, 840, 1095, 375}, 21, {}},
}};

}  // namespace

std::span<const ControlLayout> FormLayout() {
  return kControls;
}

// Adding half a pixel, 7, before dividing rounds to the nearest pixel: 295 gives 302 / 15 = 20,
// where plain division gives 19. This holds for zero and above only.
int ToPixels(int twips) {
  return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

// Width and height are rounded on their own, not taken from rounded edges: SSTab1 becomes 0, 8,
// 481, 193.
QRect ToPixels(const Twips& place) {
  return QRect(ToPixels(place.left), ToPixels(place.top), ToPixels(place.width),
               ToPixels(place.height));
}

}  // namespace qalvenor::window
