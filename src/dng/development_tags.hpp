// The development's inputs read from an opened file's directories: the
// levels of the raw image's directory, the camera profile and calibration
// of IFD0, the crop and scale of the raw directory, the gain table map of
// either; and the source a development of that file reads through.
#pragma once

#include <cstdint>
#include <memory>

#include "dng/development_inputs.hpp"
#include "dng/ifd.hpp"
#include "dng/reader.hpp"
#include "dng/walk.hpp"

namespace dng {

// Reads the colour inputs from IFD0 (the camera profile and calibration) and
// the raw directory (crop and scale). Tags of a type or size the format does
// not allow are left out, and so are tags holding a NaN or an infinity, a
// ProfileToneCurve with a coordinate outside 0..1 and hue/saturation tables
// with entries beyond a million.
ColourInputs read_colour_inputs(TiffReader& reader, const DngHeaders& headers);

// The gain table map the render applies (see ColourInputs), or null. A map
// that does not parse is passed over, or with `strict` its error raised.
std::shared_ptr<const GainTableMap> read_gain_table_map(TiffReader& reader, const Ifd& ifd0,
                                                        const Ifd& raw, bool strict);

// Reads the levels of the raw image in `headers` (BlackLevelDeltaH/V by
// their declared types), checked against its size and samples. Throws
// std::runtime_error (a message of linearize_msg) for levels that do not fit.
Linearization read_linearization(TiffReader& reader, const DngHeaders& headers);

// A file whose directories are parsed (parse_dng_headers under the wide
// rules) as a development reads it. The reader must outlive the source.
class FileDevelopmentSource final : public DevelopmentSource {
public:
    FileDevelopmentSource(TiffReader& reader, DngHeaders headers)
        : reader_(reader), headers_(std::move(headers)) {}

    DngImage& image() override { return headers_.parsed.image; }
    Linearization linearization() override { return read_linearization(reader_, headers_); }
    ColourInputs colour_inputs() override { return read_colour_inputs(reader_, headers_); }
    void load_pixels(const PixelHooks& hooks, unsigned threads) override {
        load_dng_pixels(reader_, headers_, ParseOptions::wide(threads), hooks);
    }
    uint64_t file_size() const override { return reader_.file_size(); }

private:
    TiffReader& reader_;
    DngHeaders headers_;
};

}  // namespace dng
