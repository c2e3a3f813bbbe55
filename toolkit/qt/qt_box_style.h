// The controls' look: the desktop's own style, with a control's own outline drawn in a stronger
// colour where it would be too faint against the window to be seen.
#pragma once

class QStyle;

namespace toolkit::qt {

// The style for the panel's boxes and buttons: the application's style, drawn as it is where
// an unchecked box's outline stands out from the window at 3:1 or more (the focused box's at
// 4.5:1, a focused button's at 3:1), else with the style's outline pixels (its shape, rounding
// and anti-aliasing) in the colour of the style's own, moved towards the window's text colour
// until it does. Under the desktop's high contrast every outline is in its foreground, the
// focus's twice as thick. Made once, owned by the application.
QStyle* visible_controls_style();

}  // namespace toolkit::qt
