// The texts a page script hands the motion-detection and privacy-mask editors: colours, grid
// rows, zones and colour entries. Whatever parses formats back to the same values, and a row
// never writes past its grid.
//
// Input: the first byte picks a row index (signed), the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control/core/md_grid.h"
#include "control/core/pm_data.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int row = static_cast<int8_t>(data[0]);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    control::MdEditorModel md;
    md.SetColourText(text);
    Check(md.SetSize(7, 5));
    const bool inside = row >= 0 && row < 5;
    Check(md.SetRowText(row, text) == inside);
    Check(md.RowText(row).size() == (inside ? 7u : 0u));
    Check(md.Grid().cells.size() == 35);

    if (std::optional<control::PmZone> zone = control::ParseZone(text)) {
        Check(control::ParseZone(control::FormatZone(*zone)) == zone);
    }
    if (std::optional<control::PmColour> colour = control::ParseColour(text)) {
        Check(colour->name.size() <= control::kPmMaxNameChars * 4);
        const std::optional<control::PmColour> again =
            control::ParseColour(control::FormatColour(*colour));
        Check(again && again->name == colour->name && again->Colour() == colour->Colour());
    }
    control::PmData pm = *control::MakePmData(640, 480, 2, 3);
    control::PmEditorModel model;
    model.SetData(&pm);
    model.SetColourText(row, text);
    model.SetZoneText(row, text);
    Check(model.Data().colours.size() == 2 && model.Data().zones.size() == 3);
    for (size_t i = 0; i < model.Data().zones.size(); ++i) {
        // Any stored zone maps and labels without overflow or reading past the table.
        control::ZoneToScreen(model.Data().zones[i], model.Data(), 704, 528);
        control::ZoneLabel(model.Data(), i);
    }
    return 0;
}
