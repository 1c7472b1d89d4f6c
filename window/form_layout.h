#pragma once

#include <QRect>
#include <span>
#include <string_view>

// Where every control of the window stands and what it shows, as one table in twips (1440 to the
// inch), converted to pixels at 15 twips a pixel.
namespace qalvenor::window {

enum class ControlKind { TabControl, TextBox, Label, Frame, PushButton };

// A control's parent. Boxes and labels are placed from the top-left corner of SSTab1 itself, its
// heading row included; buttons from the top-left corner of Frame1, its border included.
enum class Container { Window, RecordTab, SearchTab, Frame1 };

struct Twips {
  int left;
  int top;
  int width;
  int height;
};

struct ControlLayout {
  std::string_view name;
  ControlKind kind;
  std::u16string_view caption;  // empty for boxes, the tab control and the frame
  Container container;
  Twips place;
  int tabIndex;
  std::string_view names;  // for a label: the box it names for screen readers
};

inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kClientWidthTwips = 7200;
inline constexpr int kClientHeightTwips = 4815;
// The tab control's heading row: 520 hundredths of a millimetre.
inline constexpr int kTabHeadingHeightTwips = 295;
inline constexpr int kRecordTab = 0;
inline constexpr int kSearchTab = 1;
inline constexpr int kTabSelectedAtStart = kSearchTab;

// Every control, each container before what it holds.
std::span<const ControlLayout> FormLayout();

int ToPixels(int twips);
QRect ToPixels(const Twips& place);

}  // namespace qalvenor::window
