#include "develop/render.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>
#include <stdexcept>

#include "common/errors.hpp"

#include "dng/parallel.hpp"

namespace dng::develop {

namespace {

// Crop origins and sizes are held within 2^30 before they become ints:
// beyond any image, and the sums below stay in range.
int round_half_up(double v) { return int(std::floor(std::clamp(v, 0.0, 1073741824.0) + 0.5)); }

// A value held to 0..1 with NaN taken to 0: what may index a table.
inline float unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
inline double unit(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

}  // namespace

CropArea default_crop_area(const ColourInputs& in, uint32_t rows, uint32_t cols) {
    if (in.crop_size[0] <= 0.0 || in.crop_size[1] <= 0.0) return {0, 0, rows, cols};
    int left = round_half_up(in.crop_origin[0]);
    int top = round_half_up(in.crop_origin[1]);
    int right = left + round_half_up(in.crop_size[0]);
    int bottom = top + round_half_up(in.crop_size[1]);
    // Rounding may push the area off the image by a pixel: slide it back.
    if (right > int(cols)) {
        left -= right - int(cols);
        right = int(cols);
    }
    if (bottom > int(rows)) {
        top -= bottom - int(rows);
        bottom = int(rows);
    }
    left = std::max(left, 0);
    top = std::max(top, 0);
    if (right <= left || bottom <= top) return {0, 0, rows, cols};
    return {uint32_t(top), uint32_t(left), uint32_t(bottom - top), uint32_t(right - left)};
}

std::array<uint32_t, 2> default_final_size(const ColourInputs& in, const CropArea& crop) {
    // DefaultScale corrects a sensor's pixel aspect ratio or a binned
    // readout: factors of 1 to 2 in practice. A final image more than
    // kMaxDefaultScale times the crop either way is no picture but an
    // allocation a few bytes of a file could ask for.
    constexpr double kMaxDefaultScale = 16.0;
    const double r = std::floor(crop.rows * in.default_scale[1] + 0.5);
    const double c = std::floor(crop.cols * in.default_scale[0] + 0.5);
    if (!(r <= kMaxDefaultScale * std::max(crop.rows, 1u)) ||
        !(c <= kMaxDefaultScale * std::max(crop.cols, 1u)) || r > 2147483647.0 ||
        c > 2147483647.0) {
        throw std::runtime_error("DefaultScale is out of range");
    }
    // Scaled up, the picture is a claim of the file's like any other: at
    // most max(kScaledPixelsAlways, kScaledPixelsPerFileByte x the file's
    // size) pixels. So is the resample's halfway image, the crop's rows at
    // the new width.
    const double pixels = std::max(r, double(crop.rows)) * c;
    if (pixels > double(crop.rows) * crop.cols &&
        pixels > std::max(kScaledPixelsAlways, kScaledPixelsPerFileByte * double(in.file_size))) {
        throw std::runtime_error("DefaultScale is out of range");
    }
    return {uint32_t(std::max(1.0, r)), uint32_t(std::max(1.0, c))};
}

// ---------------------------------------------------------------------------
// The reference render's own tone curve, for profiles without one: 1025
// samples at steps of 1/1024, measured from the reference tool's render of a
// neutral ramp (its output, decoded from sRGB, at each step).

namespace {

constexpr float kDefaultToneCurve[1025] = {
    0.00000f, 0.00078f, 0.00160f, 0.00242f, 0.00314f, 0.00385f, 0.00460f, 0.00539f,
    0.00623f, 0.00712f, 0.00806f, 0.00906f, 0.01012f, 0.01122f, 0.01238f, 0.01359f,
    0.01485f, 0.01616f, 0.01751f, 0.01890f, 0.02033f, 0.02180f, 0.02331f, 0.02485f,
    0.02643f, 0.02804f, 0.02967f, 0.03134f, 0.03303f, 0.03475f, 0.03648f, 0.03824f,
    0.04002f, 0.04181f, 0.04362f, 0.04545f, 0.04730f, 0.04916f, 0.05103f, 0.05292f,
    0.05483f, 0.05675f, 0.05868f, 0.06063f, 0.06259f, 0.06457f, 0.06655f, 0.06856f,
    0.07057f, 0.07259f, 0.07463f, 0.07668f, 0.07874f, 0.08081f, 0.08290f, 0.08499f,
    0.08710f, 0.08921f, 0.09134f, 0.09348f, 0.09563f, 0.09779f, 0.09996f, 0.10214f,
    0.10433f, 0.10652f, 0.10873f, 0.11095f, 0.11318f, 0.11541f, 0.11766f, 0.11991f,
    0.12218f, 0.12445f, 0.12673f, 0.12902f, 0.13132f, 0.13363f, 0.13595f, 0.13827f,
    0.14061f, 0.14295f, 0.14530f, 0.14765f, 0.15002f, 0.15239f, 0.15477f, 0.15716f,
    0.15956f, 0.16197f, 0.16438f, 0.16680f, 0.16923f, 0.17166f, 0.17410f, 0.17655f,
    0.17901f, 0.18148f, 0.18395f, 0.18643f, 0.18891f, 0.19141f, 0.19391f, 0.19641f,
    0.19893f, 0.20145f, 0.20398f, 0.20651f, 0.20905f, 0.21160f, 0.21416f, 0.21672f,
    0.21929f, 0.22185f, 0.22440f, 0.22696f, 0.22950f, 0.23204f, 0.23458f, 0.23711f,
    0.23963f, 0.24215f, 0.24466f, 0.24717f, 0.24967f, 0.25216f, 0.25465f, 0.25713f,
    0.25961f, 0.26208f, 0.26454f, 0.26700f, 0.26945f, 0.27189f, 0.27433f, 0.27676f,
    0.27918f, 0.28160f, 0.28401f, 0.28641f, 0.28881f, 0.29120f, 0.29358f, 0.29596f,
    0.29833f, 0.30069f, 0.30305f, 0.30540f, 0.30774f, 0.31008f, 0.31241f, 0.31473f,
    0.31704f, 0.31935f, 0.32165f, 0.32395f, 0.32623f, 0.32851f, 0.33079f, 0.33305f,
    0.33531f, 0.33756f, 0.33981f, 0.34205f, 0.34428f, 0.34650f, 0.34872f, 0.35093f,
    0.35313f, 0.35532f, 0.35751f, 0.35969f, 0.36187f, 0.36404f, 0.36620f, 0.36835f,
    0.37050f, 0.37264f, 0.37477f, 0.37689f, 0.37901f, 0.38112f, 0.38323f, 0.38533f,
    0.38742f, 0.38950f, 0.39158f, 0.39365f, 0.39571f, 0.39777f, 0.39982f, 0.40186f,
    0.40389f, 0.40592f, 0.40794f, 0.40996f, 0.41197f, 0.41397f, 0.41596f, 0.41795f,
    0.41993f, 0.42191f, 0.42388f, 0.42584f, 0.42779f, 0.42974f, 0.43168f, 0.43362f,
    0.43554f, 0.43747f, 0.43938f, 0.44129f, 0.44319f, 0.44509f, 0.44698f, 0.44886f,
    0.45073f, 0.45260f, 0.45447f, 0.45632f, 0.45817f, 0.46002f, 0.46186f, 0.46369f,
    0.46551f, 0.46733f, 0.46914f, 0.47095f, 0.47275f, 0.47454f, 0.47633f, 0.47811f,
    0.47989f, 0.48166f, 0.48342f, 0.48518f, 0.48693f, 0.48867f, 0.49041f, 0.49214f,
    0.49387f, 0.49559f, 0.49730f, 0.49901f, 0.50072f, 0.50241f, 0.50410f, 0.50579f,
    0.50747f, 0.50914f, 0.51081f, 0.51247f, 0.51413f, 0.51578f, 0.51742f, 0.51906f,
    0.52069f, 0.52232f, 0.52394f, 0.52556f, 0.52717f, 0.52878f, 0.53038f, 0.53197f,
    0.53356f, 0.53514f, 0.53672f, 0.53829f, 0.53986f, 0.54142f, 0.54297f, 0.54452f,
    0.54607f, 0.54761f, 0.54914f, 0.55067f, 0.55220f, 0.55371f, 0.55523f, 0.55673f,
    0.55824f, 0.55973f, 0.56123f, 0.56271f, 0.56420f, 0.56567f, 0.56715f, 0.56861f,
    0.57007f, 0.57153f, 0.57298f, 0.57443f, 0.57587f, 0.57731f, 0.57874f, 0.58017f,
    0.58159f, 0.58301f, 0.58443f, 0.58583f, 0.58724f, 0.58864f, 0.59003f, 0.59142f,
    0.59281f, 0.59419f, 0.59556f, 0.59694f, 0.59830f, 0.59966f, 0.60102f, 0.60238f,
    0.60373f, 0.60507f, 0.60641f, 0.60775f, 0.60908f, 0.61040f, 0.61173f, 0.61305f,
    0.61436f, 0.61567f, 0.61698f, 0.61828f, 0.61957f, 0.62087f, 0.62216f, 0.62344f,
    0.62472f, 0.62600f, 0.62727f, 0.62854f, 0.62980f, 0.63106f, 0.63232f, 0.63357f,
    0.63482f, 0.63606f, 0.63730f, 0.63854f, 0.63977f, 0.64100f, 0.64222f, 0.64344f,
    0.64466f, 0.64587f, 0.64708f, 0.64829f, 0.64949f, 0.65069f, 0.65188f, 0.65307f,
    0.65426f, 0.65544f, 0.65662f, 0.65779f, 0.65897f, 0.66013f, 0.66130f, 0.66246f,
    0.66362f, 0.66477f, 0.66592f, 0.66707f, 0.66821f, 0.66935f, 0.67048f, 0.67162f,
    0.67275f, 0.67387f, 0.67499f, 0.67611f, 0.67723f, 0.67834f, 0.67945f, 0.68055f,
    0.68165f, 0.68275f, 0.68385f, 0.68494f, 0.68603f, 0.68711f, 0.68819f, 0.68927f,
    0.69035f, 0.69142f, 0.69249f, 0.69355f, 0.69461f, 0.69567f, 0.69673f, 0.69778f,
    0.69883f, 0.69988f, 0.70092f, 0.70196f, 0.70300f, 0.70403f, 0.70506f, 0.70609f,
    0.70711f, 0.70813f, 0.70915f, 0.71017f, 0.71118f, 0.71219f, 0.71319f, 0.71420f,
    0.71520f, 0.71620f, 0.71719f, 0.71818f, 0.71917f, 0.72016f, 0.72114f, 0.72212f,
    0.72309f, 0.72407f, 0.72504f, 0.72601f, 0.72697f, 0.72794f, 0.72890f, 0.72985f,
    0.73081f, 0.73176f, 0.73271f, 0.73365f, 0.73460f, 0.73554f, 0.73647f, 0.73741f,
    0.73834f, 0.73927f, 0.74020f, 0.74112f, 0.74204f, 0.74296f, 0.74388f, 0.74479f,
    0.74570f, 0.74661f, 0.74751f, 0.74842f, 0.74932f, 0.75021f, 0.75111f, 0.75200f,
    0.75289f, 0.75378f, 0.75466f, 0.75555f, 0.75643f, 0.75730f, 0.75818f, 0.75905f,
    0.75992f, 0.76079f, 0.76165f, 0.76251f, 0.76337f, 0.76423f, 0.76508f, 0.76594f,
    0.76679f, 0.76763f, 0.76848f, 0.76932f, 0.77016f, 0.77100f, 0.77183f, 0.77267f,
    0.77350f, 0.77432f, 0.77515f, 0.77597f, 0.77680f, 0.77761f, 0.77843f, 0.77924f,
    0.78006f, 0.78087f, 0.78167f, 0.78248f, 0.78328f, 0.78408f, 0.78488f, 0.78568f,
    0.78647f, 0.78726f, 0.78805f, 0.78884f, 0.78962f, 0.79040f, 0.79118f, 0.79196f,
    0.79274f, 0.79351f, 0.79428f, 0.79505f, 0.79582f, 0.79658f, 0.79735f, 0.79811f,
    0.79887f, 0.79962f, 0.80038f, 0.80113f, 0.80188f, 0.80263f, 0.80337f, 0.80412f,
    0.80486f, 0.80560f, 0.80634f, 0.80707f, 0.80780f, 0.80854f, 0.80926f, 0.80999f,
    0.81072f, 0.81144f, 0.81216f, 0.81288f, 0.81360f, 0.81431f, 0.81503f, 0.81574f,
    0.81645f, 0.81715f, 0.81786f, 0.81856f, 0.81926f, 0.81996f, 0.82066f, 0.82135f,
    0.82205f, 0.82274f, 0.82343f, 0.82412f, 0.82480f, 0.82549f, 0.82617f, 0.82685f,
    0.82753f, 0.82820f, 0.82888f, 0.82955f, 0.83022f, 0.83089f, 0.83155f, 0.83222f,
    0.83288f, 0.83354f, 0.83420f, 0.83486f, 0.83552f, 0.83617f, 0.83682f, 0.83747f,
    0.83812f, 0.83877f, 0.83941f, 0.84005f, 0.84069f, 0.84133f, 0.84197f, 0.84261f,
    0.84324f, 0.84387f, 0.84450f, 0.84513f, 0.84576f, 0.84639f, 0.84701f, 0.84763f,
    0.84825f, 0.84887f, 0.84949f, 0.85010f, 0.85071f, 0.85132f, 0.85193f, 0.85254f,
    0.85315f, 0.85375f, 0.85436f, 0.85496f, 0.85556f, 0.85615f, 0.85675f, 0.85735f,
    0.85794f, 0.85853f, 0.85912f, 0.85971f, 0.86029f, 0.86088f, 0.86146f, 0.86204f,
    0.86262f, 0.86320f, 0.86378f, 0.86435f, 0.86493f, 0.86550f, 0.86607f, 0.86664f,
    0.86720f, 0.86777f, 0.86833f, 0.86889f, 0.86945f, 0.87001f, 0.87057f, 0.87113f,
    0.87168f, 0.87223f, 0.87278f, 0.87333f, 0.87388f, 0.87443f, 0.87497f, 0.87552f,
    0.87606f, 0.87660f, 0.87714f, 0.87768f, 0.87821f, 0.87875f, 0.87928f, 0.87981f,
    0.88034f, 0.88087f, 0.88140f, 0.88192f, 0.88244f, 0.88297f, 0.88349f, 0.88401f,
    0.88453f, 0.88504f, 0.88556f, 0.88607f, 0.88658f, 0.88709f, 0.88760f, 0.88811f,
    0.88862f, 0.88912f, 0.88963f, 0.89013f, 0.89063f, 0.89113f, 0.89163f, 0.89212f,
    0.89262f, 0.89311f, 0.89360f, 0.89409f, 0.89458f, 0.89507f, 0.89556f, 0.89604f,
    0.89653f, 0.89701f, 0.89749f, 0.89797f, 0.89845f, 0.89892f, 0.89940f, 0.89987f,
    0.90035f, 0.90082f, 0.90129f, 0.90176f, 0.90222f, 0.90269f, 0.90316f, 0.90362f,
    0.90408f, 0.90454f, 0.90500f, 0.90546f, 0.90592f, 0.90637f, 0.90683f, 0.90728f,
    0.90773f, 0.90818f, 0.90863f, 0.90908f, 0.90952f, 0.90997f, 0.91041f, 0.91085f,
    0.91130f, 0.91173f, 0.91217f, 0.91261f, 0.91305f, 0.91348f, 0.91392f, 0.91435f,
    0.91478f, 0.91521f, 0.91564f, 0.91606f, 0.91649f, 0.91691f, 0.91734f, 0.91776f,
    0.91818f, 0.91860f, 0.91902f, 0.91944f, 0.91985f, 0.92027f, 0.92068f, 0.92109f,
    0.92150f, 0.92191f, 0.92232f, 0.92273f, 0.92314f, 0.92354f, 0.92395f, 0.92435f,
    0.92475f, 0.92515f, 0.92555f, 0.92595f, 0.92634f, 0.92674f, 0.92713f, 0.92753f,
    0.92792f, 0.92831f, 0.92870f, 0.92909f, 0.92947f, 0.92986f, 0.93025f, 0.93063f,
    0.93101f, 0.93139f, 0.93177f, 0.93215f, 0.93253f, 0.93291f, 0.93328f, 0.93366f,
    0.93403f, 0.93440f, 0.93478f, 0.93515f, 0.93551f, 0.93588f, 0.93625f, 0.93661f,
    0.93698f, 0.93734f, 0.93770f, 0.93807f, 0.93843f, 0.93878f, 0.93914f, 0.93950f,
    0.93986f, 0.94021f, 0.94056f, 0.94092f, 0.94127f, 0.94162f, 0.94197f, 0.94231f,
    0.94266f, 0.94301f, 0.94335f, 0.94369f, 0.94404f, 0.94438f, 0.94472f, 0.94506f,
    0.94540f, 0.94573f, 0.94607f, 0.94641f, 0.94674f, 0.94707f, 0.94740f, 0.94774f,
    0.94807f, 0.94839f, 0.94872f, 0.94905f, 0.94937f, 0.94970f, 0.95002f, 0.95035f,
    0.95067f, 0.95099f, 0.95131f, 0.95163f, 0.95194f, 0.95226f, 0.95257f, 0.95289f,
    0.95320f, 0.95351f, 0.95383f, 0.95414f, 0.95445f, 0.95475f, 0.95506f, 0.95537f,
    0.95567f, 0.95598f, 0.95628f, 0.95658f, 0.95688f, 0.95718f, 0.95748f, 0.95778f,
    0.95808f, 0.95838f, 0.95867f, 0.95897f, 0.95926f, 0.95955f, 0.95984f, 0.96013f,
    0.96042f, 0.96071f, 0.96100f, 0.96129f, 0.96157f, 0.96186f, 0.96214f, 0.96242f,
    0.96271f, 0.96299f, 0.96327f, 0.96355f, 0.96382f, 0.96410f, 0.96438f, 0.96465f,
    0.96493f, 0.96520f, 0.96547f, 0.96574f, 0.96602f, 0.96629f, 0.96655f, 0.96682f,
    0.96709f, 0.96735f, 0.96762f, 0.96788f, 0.96815f, 0.96841f, 0.96867f, 0.96893f,
    0.96919f, 0.96945f, 0.96971f, 0.96996f, 0.97022f, 0.97047f, 0.97073f, 0.97098f,
    0.97123f, 0.97149f, 0.97174f, 0.97199f, 0.97223f, 0.97248f, 0.97273f, 0.97297f,
    0.97322f, 0.97346f, 0.97371f, 0.97395f, 0.97419f, 0.97443f, 0.97467f, 0.97491f,
    0.97515f, 0.97539f, 0.97562f, 0.97586f, 0.97609f, 0.97633f, 0.97656f, 0.97679f,
    0.97702f, 0.97725f, 0.97748f, 0.97771f, 0.97794f, 0.97817f, 0.97839f, 0.97862f,
    0.97884f, 0.97907f, 0.97929f, 0.97951f, 0.97973f, 0.97995f, 0.98017f, 0.98039f,
    0.98061f, 0.98082f, 0.98104f, 0.98125f, 0.98147f, 0.98168f, 0.98189f, 0.98211f,
    0.98232f, 0.98253f, 0.98274f, 0.98295f, 0.98315f, 0.98336f, 0.98357f, 0.98377f,
    0.98398f, 0.98418f, 0.98438f, 0.98458f, 0.98478f, 0.98498f, 0.98518f, 0.98538f,
    0.98558f, 0.98578f, 0.98597f, 0.98617f, 0.98636f, 0.98656f, 0.98675f, 0.98694f,
    0.98714f, 0.98733f, 0.98752f, 0.98771f, 0.98789f, 0.98808f, 0.98827f, 0.98845f,
    0.98864f, 0.98882f, 0.98901f, 0.98919f, 0.98937f, 0.98955f, 0.98973f, 0.98991f,
    0.99009f, 0.99027f, 0.99045f, 0.99063f, 0.99080f, 0.99098f, 0.99115f, 0.99133f,
    0.99150f, 0.99167f, 0.99184f, 0.99201f, 0.99218f, 0.99235f, 0.99252f, 0.99269f,
    0.99285f, 0.99302f, 0.99319f, 0.99335f, 0.99351f, 0.99368f, 0.99384f, 0.99400f,
    0.99416f, 0.99432f, 0.99448f, 0.99464f, 0.99480f, 0.99495f, 0.99511f, 0.99527f,
    0.99542f, 0.99558f, 0.99573f, 0.99588f, 0.99603f, 0.99619f, 0.99634f, 0.99649f,
    0.99664f, 0.99678f, 0.99693f, 0.99708f, 0.99722f, 0.99737f, 0.99751f, 0.99766f,
    0.99780f, 0.99794f, 0.99809f, 0.99823f, 0.99837f, 0.99851f, 0.99865f, 0.99879f,
    0.99892f, 0.99906f, 0.99920f, 0.99933f, 0.99947f, 0.99960f, 0.99974f, 0.99987f,
    1.00000f,
};

}  // namespace

double default_tone_curve(double x) {
    const double s = std::clamp(x, 0.0, 1.0) * 1024.0;
    const int i = std::min(int(s), 1023);
    const double f = s - i;
    return kDefaultToneCurve[i] * (1.0 - f) + kDefaultToneCurve[i + 1] * f;
}

// ---------------------------------------------------------------------------
// Tone curves

ToneSpline tone_spline(const std::vector<double>& points) {
    ToneSpline s;
    const size_t n = points.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        s.x.push_back(points[2 * i]);
        s.y.push_back(points[2 * i + 1]);
    }
    s.slope.assign(n, 0.0);
    if (n < 2) return s;
    // First guesses: at each inner point the mean of the two chords'
    // slopes, weighted by the other chord's width; at the ends, the chord
    // extrapolated.
    std::vector<double>& S = s.slope;
    double a = s.x[1] - s.x[0];
    double b = (s.y[1] - s.y[0]) / a;
    S[0] = b;
    for (size_t j = 2; j < n; ++j) {
        const double c = s.x[j] - s.x[j - 1];
        const double d = (s.y[j] - s.y[j - 1]) / c;
        S[j - 1] = (b * c + d * a) / (a + c);
        a = c;
        b = d;
    }
    S[n - 1] = 2.0 * b - S[n - 2];
    S[0] = 2.0 * S[0] - S[1];
    if (n > 2) {
        // Then the slopes that make the second derivative continuous, by a
        // tridiagonal solve with those guesses as the right-hand side.
        std::vector<double> e(n), f(n), g(n);
        f[0] = 0.5;
        e[n - 1] = 0.5;
        g[0] = 0.75 * (S[0] + S[1]);
        g[n - 1] = 0.75 * (S[n - 2] + S[n - 1]);
        for (size_t j = 1; j + 1 < n; ++j) {
            const double w = (s.x[j + 1] - s.x[j - 1]) * 2.0;
            e[j] = (s.x[j + 1] - s.x[j]) / w;
            f[j] = (s.x[j] - s.x[j - 1]) / w;
            g[j] = 1.5 * S[j];
        }
        for (size_t j = 1; j < n; ++j) {
            const double w = 1.0 - f[j - 1] * e[j];
            if (j != n - 1) f[j] /= w;
            g[j] = (g[j] - g[j - 1] * e[j]) / w;
        }
        for (size_t j = n - 1; j-- > 0;) g[j] -= f[j] * g[j + 1];
        S = g;
    }
    return s;
}

double evaluate(const ToneSpline& s, double x) {
    const size_t n = s.x.size();
    if (n == 0) return x;
    if (x <= s.x.front()) return s.y.front();
    if (x >= s.x.back()) return s.y.back();
    const size_t j = size_t(std::upper_bound(s.x.begin(), s.x.end(), x) - s.x.begin());
    // Hermite segment between points j-1 and j.
    const double x0 = s.x[j - 1], x1 = s.x[j], y0 = s.y[j - 1], y1 = s.y[j];
    const double w = x1 - x0;
    const double t = (x - x0) / w, u = (x1 - x) / w;
    return (y0 * (2.0 - u + t) + s.slope[j - 1] * w * t) * u * u +
           (y1 * (2.0 - t + u) - s.slope[j] * w * u) * t * t;
}

namespace {

// The exposure and shadows ramp of the reference render: black to 0 with a
// short quadratic toe, white to 1.
struct ExposureRamp {
    double slope = 1.0, black = 0.0, radius = 0.0, qscale = 0.0;

    ExposureRamp(double white, double black_) : slope(1.0 / (white - black_)), black(black_) {
        radius = std::min(0.5 * black, (1.0 / 16.0) / slope);
        qscale = radius > 0.0 ? slope / (4.0 * radius) : 0.0;
    }

    float operator()(float v) const {
        const double x = unit(double(v));
        double y;
        if (x <= black - radius) {
            y = 0.0;
        } else if (x >= black + radius) {
            y = (x - black) * slope;
        } else {
            const double d = x - (black - radius);
            y = qscale * d * d;
        }
        return float(std::clamp(y, 0.0, 1.0));
    }
};

// Negative exposure beyond what BaselineExposure raises darkens the tone
// curve instead: linear up to a quarter, then a quadratic that still takes
// 1 to 1.
double exposure_tone(double exposure, double x) {
    if (exposure >= 0.0) return x;
    const double slope = std::pow(2.0, exposure);
    const double a = 16.0 / 9.0 * (1.0 - slope);
    const double b = slope - 0.5 * a;
    const double c = 1.0 - a - b;
    return x <= 0.25 ? x * slope : (a * x + b) * x + c;
}

// A curve on 0..1 tabulated at 4096 steps.
struct CurveTable {
    static constexpr int kSteps = 4096;
    std::vector<float> y;

    // Values held to +-1e6 (NaN to 0): a curve from a spline through
    // points a hair apart may shoot off, and its table stays finite.
    template <typename F>
    explicit CurveTable(F f) : y(kSteps + 2) {
        for (int i = 0; i <= kSteps; ++i) {
            const double v = f(double(i) / kSteps);
            y[i] = std::isnan(v) ? 0.0f : float(std::clamp(v, -1.0e6, 1.0e6));
        }
        y[kSteps + 1] = y[kSteps];
    }

    float operator()(float x) const {
        const float s = unit(x) * kSteps;
        const int i = int(s);  // 0..kSteps; y has one sample past the end
        const float f = s - float(i);
        return y[i] + (y[i + 1] - y[i]) * f;
    }
};

// The tone curve on R, G and B that keeps each pixel's hue: the largest and
// smallest values go through the curve, the middle one keeps its place
// between them.
inline void rgb_tone(const CurveTable& curve, float& r, float& g, float& b) {
    float* v[3] = {&r, &g, &b};
    int hi = 0, lo = 0;
    for (int i = 1; i < 3; ++i) {
        if (*v[i] > *v[hi]) hi = i;
        if (*v[i] < *v[lo]) lo = i;
    }
    if (hi == lo) {
        const float t = curve(r);
        r = g = b = t;
        return;
    }
    const int mid = 3 - hi - lo;
    const float vh = *v[hi], vl = *v[lo], vm = *v[mid];
    const float th = curve(vh), tl = curve(vl);
    *v[mid] = tl + (th - tl) * (vm - vl) / (vh - vl);
    *v[hi] = th;
    *v[lo] = tl;
}

inline float srgb_encode(float x) {
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}
inline float srgb_decode(float y) {
    return y <= 0.04045f ? y / 12.92f : std::pow((y + 0.055f) / 1.055f, 2.4f);
}

// Applies a hue/saturation/value table to linear RGB in 0..1, in HSV with
// hue in 0..6.
void apply_hue_sat(const HueSatTable& t, float& r, float& g, float& b) {
    const float v = std::max({r, g, b});
    const float gap = v - std::min({r, g, b});
    float h = 0.0f, s = 0.0f;
    if (gap > 0.0f) {
        if (r == v) {
            h = (g - b) / gap;
            if (h < 0.0f) h += 6.0f;
        } else if (g == v) {
            h = 2.0f + (b - r) / gap;
        } else {
            h = 4.0f + (r - g) / gap;
        }
        s = gap / v;
    }
    // The table's cell: hue wraps round, saturation and value stop at the
    // last cell (whose far edge they reach at 1).
    const float hs = h * (float(t.hues) / 6.0f);
    int h0 = int(hs), h1 = h0 + 1;
    if (h0 >= int(t.hues) - 1) {
        h0 = int(t.hues) - 1;
        h1 = 0;
    }
    const float hf = hs - float(h0);
    const float ss = s * float(t.sats - 1);
    const int s0 = std::min(int(ss), int(t.sats) - 2);
    const float sf = ss - float(s0);
    float ve = v;
    if (t.srgb_value_encoding) ve = srgb_encode(unit(v));
    int v0 = 0;
    float vf = 0.0f;
    if (t.vals > 1) {
        const float vs = unit(ve) * float(t.vals - 1);
        v0 = std::min(int(vs), int(t.vals) - 2);
        vf = vs - float(v0);
    }
    const size_t hue_step = size_t(t.sats) * 3, val_step = size_t(t.hues) * t.sats * 3;
    float shift = 0.0f, sat = 0.0f, val = 0.0f;
    for (int dv = 0; dv < (t.vals > 1 ? 2 : 1); ++dv) {
        const float wv = t.vals > 1 ? (dv ? vf : 1.0f - vf) : 1.0f;
        for (int dh = 0; dh < 2; ++dh) {
            const float wh = dh ? hf : 1.0f - hf;
            for (int ds = 0; ds < 2; ++ds) {
                const float w = wv * wh * (ds ? sf : 1.0f - sf);
                const float* e = t.data.data() + size_t(v0 + dv) * val_step +
                                 size_t(dh ? h1 : h0) * hue_step + size_t(s0 + ds) * 3;
                shift += w * e[0];
                sat += w * e[1];
                val += w * e[2];
            }
        }
    }
    // The shift may be any number of turns; the hue is brought back to
    // 0..6 (a sum that overflowed leaves it as it was).
    const float shifted = h + shift * (6.0f / 360.0f);
    if (std::isfinite(shifted)) h = shifted - 6.0f * std::floor(shifted / 6.0f);
    if (!(h >= 0.0f && h < 6.0f)) h = 0.0f;
    s = std::min(s * sat, 1.0f);
    float vn;
    if (t.srgb_value_encoding) {
        vn = srgb_decode(unit(ve * val));
    } else {
        vn = unit(v * val);
    }
    if (!(s > 0.0f)) {
        r = g = b = vn;
        return;
    }
    const int sector = std::min(int(h), 5);
    const float f = h - float(sector);
    const float p = vn * (1.0f - s), q = vn * (1.0f - s * f), u = vn * (1.0f - s * (1.0f - f));
    switch (sector) {
        case 0: r = vn, g = u, b = p; break;
        case 1: r = q, g = vn, b = p; break;
        case 2: r = p, g = vn, b = u; break;
        case 3: r = p, g = q, b = vn; break;
        case 4: r = u, g = p, b = vn; break;
        default: r = vn, g = p, b = q; break;
    }
}

}  // namespace

namespace {

// The hue/saturation map for the white: the illuminants' maps blended with
// the weights of the colour matrices. Maps of other sizes than the first
// are not blended in.
HueSatTable hue_sat_for_white(const ColourInputs& in, const std::array<double, 3>& w) {
    const HueSatTable* first = nullptr;
    for (const HueSatTable& t : in.hue_sat_map) {
        if (!t.empty()) {
            first = &t;
            break;
        }
    }
    if (!first) return {};
    HueSatTable out = *first;
    // With a single map, or weights on illuminants without one, the map
    // there is used whole.
    double total = 0.0;
    for (int k = 0; k < 3; ++k) {
        if (w[k] != 0.0 && in.hue_sat_map[k].data.size() == first->data.size()) total += w[k];
    }
    if (total <= 0.0) return out;
    std::fill(out.data.begin(), out.data.end(), 0.0f);
    for (int k = 0; k < 3; ++k) {
        const HueSatTable& t = in.hue_sat_map[k];
        if (w[k] == 0.0 || t.data.size() != first->data.size()) continue;
        const float f = float(w[k] / total);
        for (size_t i = 0; i < out.data.size(); ++i) out.data[i] += f * t.data[i];
    }
    return out;
}

// A cubic resampling kernel (Catmull-Rom), widened by the reduction when
// the image shrinks.
struct Taps {
    std::vector<int> first;     // per output index, the first source index
    std::vector<int> count;
    std::vector<float> weights;  // per output index, `width` weights
    int width = 0;
};

Taps resample_taps(uint32_t in, uint32_t out) {
    Taps t;
    const double scale = double(in) / out;
    const double support = 2.0 * std::max(1.0, scale);
    t.width = int(std::ceil(support)) * 2 + 1;
    t.first.resize(out);
    t.count.resize(out);
    t.weights.assign(size_t(out) * t.width, 0.0f);
    auto kernel = [](double x) {
        x = std::fabs(x);
        if (x < 1.0) return 1.5 * x * x * x - 2.5 * x * x + 1.0;
        if (x < 2.0) return -0.5 * x * x * x + 2.5 * x * x - 4.0 * x + 2.0;
        return 0.0;
    };
    const double stretch = std::max(1.0, scale);
    for (uint32_t o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * scale - 0.5;
        int lo = int(std::ceil(centre - support));
        int hi = int(std::floor(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, int(in) - 1);
        double sum = 0.0;
        const int n = std::min(hi - lo + 1, t.width);
        for (int k = 0; k < n; ++k) sum += kernel((lo + k - centre) / stretch);
        t.first[o] = lo;
        t.count[o] = n;
        for (int k = 0; k < n; ++k) {
            t.weights[size_t(o) * t.width + k] =
                float(sum != 0.0 ? kernel((lo + k - centre) / stretch) / sum : 0.0);
        }
    }
    return t;
}

// The crop of stage 3 resampled to rows x cols, plane by plane.
Image resample(const Image& src, const CropArea& crop, uint32_t rows, uint32_t cols,
               unsigned threads) {
    const Taps th = resample_taps(crop.cols, cols);
    const Taps tv = resample_taps(crop.rows, rows);
    Image mid(crop.rows, cols, src.planes, false);
    Image out(rows, cols, src.planes, false);
    parallel_for(0, size_t(src.planes) * crop.rows, threads, [&](size_t i) {
        const uint32_t p = uint32_t(i / crop.rows), r = uint32_t(i % crop.rows);
        const float* in = src.plane(p) + size_t(crop.top + r) * src.cols + crop.left;
        float* o = mid.plane(p) + size_t(r) * cols;
        for (uint32_t c = 0; c < cols; ++c) {
            const float* w = &th.weights[size_t(c) * th.width];
            float sum = 0.0f;
            for (int k = 0; k < th.count[c]; ++k) sum += w[k] * in[th.first[c] + k];
            o[c] = sum;
        }
    });
    parallel_for(0, size_t(src.planes) * rows, threads, [&](size_t i) {
        const uint32_t p = uint32_t(i / rows), r = uint32_t(i % rows);
        float* o = out.plane(p) + size_t(r) * cols;
        const float* w = &tv.weights[size_t(r) * tv.width];
        std::fill(o, o + cols, 0.0f);
        for (int k = 0; k < tv.count[r]; ++k) {
            const float* in = mid.plane(p) + size_t(tv.first[r] + k) * cols;
            for (uint32_t c = 0; c < cols; ++c) o[c] += w[k] * in[c];
        }
    });
    return out;
}

// Where pixel (r, c) of the upright-to-be image lands in the output, as
// start + r * row_step + c * col_step (in pixels), for each Orientation.
struct Placement {
    int64_t start, row_step, col_step;
    uint32_t rows, cols;  // of the output
};

Placement placement(uint16_t orientation, uint32_t h, uint32_t w) {
    const int64_t H = h, W = w;
    switch (orientation) {
        case 2: return {W - 1, W, -1, h, w};                    // mirrored left-right
        case 3: return {(H - 1) * W + W - 1, -W, -1, h, w};     // turned 180
        case 4: return {(H - 1) * W, -W, 1, h, w};              // mirrored top-bottom
        case 5: return {0, 1, H, w, h};                         // transposed
        case 6: return {H - 1, -1, H, w, h};                    // turned 90 clockwise
        case 7: return {(W - 1) * H + H - 1, -1, -H, w, h};     // transversed
        case 8: return {(W - 1) * H, 1, -H, w, h};              // turned 90 anticlockwise
        default: return {0, W, 1, h, w};
    }
}

constexpr uint32_t kRowsPerBlock = 16;

// A sample clipped to 0..1 and rounded to the integer scale `top`; NaN
// compares false both ways and lands on 0.
template <typename T>
inline T to_integer(float v, float top) {
    // max(0, v) is 0 for NaN; both compile to branch-free min and max.
    const float c = std::min(std::max(0.0f, v), 1.0f);
    return T(c * top + 0.5f);
}

}  // namespace

std::array<uint32_t, 2> final_size(uint32_t rows, uint32_t cols, const ColourInputs& in,
                                   const RenderOptions& options) {
    if (options.crop) {
        const std::array<uint32_t, 2> size =
            default_final_size(in, default_crop_area(in, rows, cols));
        rows = size[0];
        cols = size[1];
    }
    const uint16_t orientation = options.orient ? in.orientation : 1;
    if (orientation >= 5) std::swap(rows, cols);
    return {rows, cols};
}

void render_into(const Image& stage3, const ColourInputs& in, const RenderOptions& options,
                 unsigned threads, void* out_samples) {
    const Space space = space_named(options.space);
    if (options.bits != 0 && options.bits != 8 && options.bits != 16) {
        throw std::invalid_argument("bits must be 8 or 16");
    }
    if (stage3.planes != 1 && stage3.planes != 3) {
        throw UnsupportedError("Colour of other than one or three planes is not supported");
    }
    if (stage3.planes != in.planes) throw std::invalid_argument("stage 3 has the wrong planes");

    // Crop and scale first, as the colour of a pixel does not depend on its
    // neighbours: fewer pixels to colour.
    CropArea crop{0, 0, stage3.rows, stage3.cols};
    uint32_t rows = stage3.rows, cols = stage3.cols;
    Image scaled_image;
    const Image* src = &stage3;
    if (options.crop) {
        crop = default_crop_area(in, stage3.rows, stage3.cols);
        const std::array<uint32_t, 2> size = default_final_size(in, crop);
        rows = crop.rows;
        cols = crop.cols;
        if (size[0] != crop.rows || size[1] != crop.cols) {
            scaled_image = resample(stage3, crop, size[0], size[1], threads);
            src = &scaled_image;
            crop = {0, 0, size[0], size[1]};
            rows = size[0];
            cols = size[1];
        }
    }

    const bool mono = stage3.planes == 1;
    const CameraColour cc = mono ? CameraColour{} : camera_colour(in, as_shot_white(in));
    // Beyond 64 stops either way every sample is white (black) whatever
    // the exact figure; held there, 2^exposure stays a float.
    const double exposure = std::clamp(
        options.baseline_exposure ? in.baseline_exposure + in.baseline_exposure_offset : 0.0,
        -kMaxExposure, kMaxExposure);
    // Integer raws put the sensor's clipping at 1: values past the camera's
    // white are clipped there, so that blown highlights stay neutral.
    const bool clip_white = stage3.on_16_bit_grid || options.look;
    const float white[3] = {float(cc.camera_white[0]), float(cc.camera_white[1]),
                            float(cc.camera_white[2])};

    // The look's working space is linear ProPhoto, as the reference render's.
    const Space work = options.look ? Space::prophoto : space;
    Matrix3 to_work = multiply(pcs_to_space(work), cc.camera_to_pcs);
    if (mono) {
        const Vector3 gray = multiply(pcs_to_space(work), d50_xyz());
        to_work = {gray[0], 0, 0, gray[1], 0, 0, gray[2], 0, 0};
    }
    Matrix3 to_final = multiply(pcs_to_space(space), space_to_pcs(Space::prophoto));
    if (!options.look) to_work = scaled(to_work, std::pow(2.0, exposure));
    float m[9], f[9];
    for (int i = 0; i < 9; ++i) {
        m[i] = float(to_work[i]);
        f[i] = float(to_final[i]);
        // Samples are at most 1 (or the camera's white): entries this large
        // would overflow their sums, and come from no camera.
        if (!(std::fabs(m[i]) <= kMaxTransformEntry)) {
            throw std::runtime_error(colour_msg::kNotFinite);
        }
    }

    // The look's parts.
    HueSatTable hue_sat;
    HueSatTable look_table;
    std::optional<ExposureRamp> ramp;
    std::optional<CurveTable> ramp_table;
    std::optional<CurveTable> tone;
    if (options.look) {
        if (!mono) hue_sat = hue_sat_for_white(in, cc.weights);
        if (!mono) look_table = in.look_table;
        const double shadows = (in.output_referred || in.default_black_render_none) ? 0.0 : 5.0;
        const double ramp_white = 1.0 / std::pow(2.0, std::max(0.0, exposure));
        const double black = std::min(shadows * in.shadow_scale * 0.001, 0.99 * ramp_white);
        ramp.emplace(ramp_white, black);
        // Tabulated: its toe spans a few steps of 1/4096 and is a parabola,
        // which the steps follow to a few parts in a million.
        ramp_table.emplace([&](double x) { return (*ramp)(float(x)); });
        if (in.output_referred) {
            tone.emplace([&](double x) { return exposure_tone(exposure, x); });
        } else if (!in.tone_curve.empty()) {
            const ToneSpline spline = tone_spline(in.tone_curve);
            tone.emplace([&](double x) { return evaluate(spline, exposure_tone(exposure, x)); });
        } else {
            tone.emplace([&](double x) { return default_tone_curve(exposure_tone(exposure, x)); });
        }
    }
    // The gain table map, after the camera matrix and the HueSatMap and
    // before the exposure ramp: its weights see the image before
    // BaselineExposure, so they are scaled by 2^BaselineExposure.
    const GainTableMap* gain_map = options.look ? in.gain_table_map.get() : nullptr;
    const float weight_gain = float(std::pow(2.0, exposure));
    const float all_rows = float(stage3.rows), all_cols = float(stage3.cols);
    // Positions relative to the whole stage 3 image, at pixel centres.
    std::vector<GainColumn> gain_columns;
    if (gain_map) {
        gain_columns.resize(cols);
        for (uint32_t c = 0; c < cols; ++c) {
            gain_columns[c] = gain_column(*gain_map, (float(crop.left + c) + 0.5f) / all_cols);
        }
    }
    // The transfer curve as a fine table: a pow per sample would cost more
    // than the rest of the render.
    std::optional<CurveTable> encode;
    if (options.transfer && space != Space::xyz) {
        encode.emplace([&](double x) { return encode_transfer(space, x); });
    }

    const uint16_t orientation = options.orient ? in.orientation : 1;
    const Placement place = placement(orientation, rows, cols);

    const float* p0 = src->plane(0);
    const float* p1 = mono ? p0 : src->plane(1);
    const float* p2 = mono ? p0 : src->plane(2);
    const size_t stride = src->cols;
    const bool look = options.look;

    const size_t blocks = (rows + kRowsPerBlock - 1) / kRowsPerBlock;
    // One loop per kind of output sample. Each block works on copies of the
    // parameters: stores into the output can then not be taken for changes
    // to them, which would reload them at every pixel.
    auto run = [&](auto* dst) {
        using Out = std::remove_pointer_t<decltype(dst)>;
        constexpr float top = std::is_same_v<Out, uint8_t> ? 255.0f : 65535.0f;
        parallel_for(0, blocks, threads, [&, dst](size_t block) {
            float mm[9], ff[9];
            std::copy(m, m + 9, mm);
            std::copy(f, f + 9, ff);
            const float w0 = white[0], w1 = white[1], w2 = white[2];
            const bool clip = clip_white, with_look = look;
            const CurveTable* enc = encode ? &*encode : nullptr;
            const Placement pl = place;
            const uint32_t r_end = std::min<uint32_t>(rows, uint32_t((block + 1) * kRowsPerBlock));
            std::vector<float> gain_tables;
            const bool row_tables =
                gain_map && size_t(gain_map->points_h) * gain_map->table_points <= kMaxRowTable;
            GainColumn gain_y;
            for (uint32_t r = uint32_t(block * kRowsPerBlock); r < r_end; ++r) {
                if (gain_map) {
                    const float v = (float(crop.top + r) + 0.5f) / all_rows;
                    if (row_tables) {
                        gain_row(*gain_map, v, gain_tables);
                    } else {
                        gain_y = gain_map_row(*gain_map, v);
                    }
                }
                const size_t row = size_t(crop.top + r) * stride + crop.left;
                const float* a = p0 + row;
                const float* b = p1 + row;
                const float* c = p2 + row;
                int64_t at = pl.start + int64_t(r) * pl.row_step;
                for (uint32_t col = 0; col < cols; ++col, at += pl.col_step) {
                    float x = a[col], y = b[col], z = c[col];
                    if (clip) {
                        x = std::min(x, w0);
                        y = std::min(y, w1);
                        z = std::min(z, w2);
                    }
                    float R = mm[0] * x + mm[1] * y + mm[2] * z;
                    float G = mm[3] * x + mm[4] * y + mm[5] * z;
                    float B = mm[6] * x + mm[7] * y + mm[8] * z;
                    if (with_look) {
                        R = unit(R);
                        G = unit(G);
                        B = unit(B);
                        if (!hue_sat.empty()) apply_hue_sat(hue_sat, R, G, B);
                        if (gain_map) {
                            const float k = gain_of(*gain_map, gain_tables.data(),
                                                    gain_columns[col], R, G, B, weight_gain,
                                                    row_tables ? nullptr : &gain_y);
                            R = unit(R * k);
                            G = unit(G * k);
                            B = unit(B * k);
                        }
                        R = (*ramp_table)(R);
                        G = (*ramp_table)(G);
                        B = (*ramp_table)(B);
                        if (!look_table.empty()) apply_hue_sat(look_table, R, G, B);
                        rgb_tone(*tone, R, G, B);
                        const float R2 = ff[0] * R + ff[1] * G + ff[2] * B;
                        const float G2 = ff[3] * R + ff[4] * G + ff[5] * B;
                        const float B2 = ff[6] * R + ff[7] * G + ff[8] * B;
                        R = unit(R2);
                        G = unit(G2);
                        B = unit(B2);
                    }
                    if (enc) {
                        // Scene-referred values may pass 1: in float output
                        // the curve goes on there by its formula; integers
                        // clip at 1 anyway.
                        if (std::is_same_v<Out, float> && (R > 1.0f || G > 1.0f || B > 1.0f)) {
                            R = R > 1.0f ? float(encode_transfer(space, R)) : (*enc)(R);
                            G = G > 1.0f ? float(encode_transfer(space, G)) : (*enc)(G);
                            B = B > 1.0f ? float(encode_transfer(space, B)) : (*enc)(B);
                        } else {
                            R = (*enc)(R);
                            G = (*enc)(G);
                            B = (*enc)(B);
                        }
                    }
                    Out* o = dst + size_t(at) * 3;
                    if constexpr (std::is_same_v<Out, float>) {
                        o[0] = R;
                        o[1] = G;
                        o[2] = B;
                    } else {
                        o[0] = to_integer<Out>(R, top);
                        o[1] = to_integer<Out>(G, top);
                        o[2] = to_integer<Out>(B, top);
                    }
                }
            }
        });
    };
    if (options.bits == 0) {
        run(static_cast<float*>(out_samples));
    } else if (options.bits == 8) {
        run(static_cast<uint8_t*>(out_samples));
    } else {
        run(static_cast<uint16_t*>(out_samples));
    }
}

Rendered render_final(const Image& stage3, const ColourInputs& in, const RenderOptions& options,
                      unsigned threads) {
    RenderOptions as_float = options;
    as_float.bits = 0;
    const std::array<uint32_t, 2> size = final_size(stage3.rows, stage3.cols, in, options);
    Rendered out;
    out.rows = size[0];
    out.cols = size[1];
    out.rgb.resize(size_t(out.rows) * out.cols * 3);
    render_into(stage3, in, as_float, threads, out.rgb.data());
    return out;
}

void quantise(const Rendered& rendered, int bits, void* out, unsigned threads) {
    const size_t n = rendered.rgb.size();
    constexpr size_t kChunk = size_t(1) << 16;
    const float top = bits == 8 ? 255.0f : 65535.0f;
    parallel_for(0, (n + kChunk - 1) / kChunk, threads, [&](size_t chunk) {
        const size_t end = std::min(n, (chunk + 1) * kChunk);
        for (size_t i = chunk * kChunk; i < end; ++i) {
            // NaN compares false both ways and lands on 0.
            if (bits == 8) {
                static_cast<uint8_t*>(out)[i] = to_integer<uint8_t>(rendered.rgb[i], top);
            } else {
                static_cast<uint16_t*>(out)[i] = to_integer<uint16_t>(rendered.rgb[i], top);
            }
        }
    });
}

}  // namespace dng::develop
