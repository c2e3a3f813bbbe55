// How much the panel's layout grows so that each button's caption fits inside the button with
// the user's font. The layout is drawn to scale from twips; a font larger than the one it was
// drawn for would cut the captions, and the user's font is never made smaller. So where every
// caption fits, the factor is 1 and the layout stays exact; else the whole layout (window,
// buttons, boxes and their places) grows by the smallest factor that makes all of them fit.
#pragma once

#include <algorithm>
#include <initializer_list>

namespace toolkit {

// One button as the binding measures it, in device pixels.
struct Caption_Room {
    double caption_width;  // the caption's width in the user's font
    double frame_margin;   // what the button's style keeps free beside the caption, both sides together
    double button_width;   // the button's width in the layout at factor 1
};

// The smallest factor f >= 1 with f * button_width >= caption_width + frame_margin for every button.
inline double caption_fit_scale(std::initializer_list<Caption_Room> buttons)
{
    double scale = 1.0;
    for (const Caption_Room& button : buttons)
        if (button.button_width > 0)
            scale = std::max(scale, (button.caption_width + button.frame_margin) / button.button_width);
    return scale;
}

}  // namespace toolkit
