/*
 * Turns the text of an option into a checked value and back, and builds the rows for flags and for
 * the inputs. A reader answers with an empty optional when it refuses, and the speller gives the
 * text for the command line that is recorded. Larger readers rest on smaller ones: decimal() lies
 * under number(), clock_seconds() and threshold(), clock_seconds() under seconds(), and that under
 * output_length(). The kinds carry copies of their bounds, while the rows hold references to the
 * caller's fields, so those fields must outlive the rows.
 */
#include "app/option_rows.h"

#include "audio/text.h"
#include "scramble/scramble.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace gorblet::app {

using namespace gorblet::scramble;

std::optional<double> decimal(const std::string& text) {
    const std::optional<double> value = fixed_number(text);
    // A NaN has to stop here: in number() both value < lo and value > hi are false for it, so the
    // range test would let it through.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::string spelt(double value) {
    return shortest_fixed(value);
}

Kind<double> number(double lo, double hi, const std::string& what) {
    return {what + " from " + spelt(lo) + " to " + spelt(hi),
            [lo, hi](const std::string& text) -> std::optional<double> {
                const std::optional<double> value = decimal(text);
                if (!value || *value < lo || *value > hi)
                    return std::nullopt;
                return value;
            },
            spelt};
}

Kind<std::vector<double>> numbers(double lo, double hi, const std::string& what) {
    const Kind<double> one = number(lo, hi, what);
    return {"a list of " + one.what + ", separated by commas",
            [one](const std::string& text) -> std::optional<std::vector<double>> {
                std::vector<double> values;
                std::size_t at = 0;
                for (;;) {
                    const std::size_t comma = text.find(',', at);
                    // After the last comma, comma is npos, and npos - at still exceeds what is
                    // left, so substr takes the rest. A trailing comma leaves at equal to the
                    // size, where substr gives an empty text instead of throwing.
                    const std::optional<double> v = one.read(text.substr(at, comma - at));
                    if (!v)
                        return std::nullopt;
                    values.push_back(*v);
                    if (comma == std::string::npos)
                        return values;
                    at = comma + 1;
                }
            },
            [](const std::vector<double>& values) {
                // An empty list spells as an empty text, which refusal() turns away, so a row with
                // such a field must leave the option out while the list is empty.
                std::string text;
                for (std::size_t i = 0; i < values.size(); ++i)
                    text += (i == 0 ? "" : ",") + spelt(values[i]);
                return text;
            }};
}

namespace {

bool digits(std::string_view text) {
    // all_of is true of an empty range, so emptiness needs its own test; the refusal of "1:30."
    // rests on it.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// A field after the first: two digits below 60, its whole part; the
/// decimals of the last one go to `decimals`, from the point on.
std::optional<std::uint64_t> clock_field(std::string_view text, std::string_view* decimals) {
    // Without a place for decimals no point is looked for, so it stays in the field and fails the
    // digit test: minutes cannot be fractional.
    const auto point = decimals != nullptr ? text.find('.') : std::string_view::npos;
    const std::string_view whole = text.substr(0, point);
    // The size is tested before whole[0] is read. With two digits and a first one of at most 5,
    // the field ends at 59.
    if (whole.size() != 2 || !digits(whole) || whole[0] > '5')
        return std::nullopt;
    if (point != std::string_view::npos) {
        if (!digits(text.substr(point + 1)))
            return std::nullopt;
        *decimals = text.substr(point);
    }
    return std::uint64_t(whole[0] - '0') * 10 + std::uint64_t(whole[1] - '0');
}

} // namespace

std::optional<double> clock_seconds(const std::string& text) {
    const auto first = text.find(':');
    if (first == std::string::npos)
        return decimal(text);
    const auto second = text.find(':', first + 1);
    if (second != std::string::npos && text.find(':', second + 1) != std::string::npos)
        return std::nullopt;
    const std::string_view all(text);
    const std::string_view lead = all.substr(0, first);
    std::uint64_t whole = 0;
    const auto [p, ec] = std::from_chars(lead.data(), lead.data() + lead.size(), whole);
    if (!digits(lead) || ec != std::errc() || p != lead.data() + lead.size())
        return std::nullopt;
    // Whole seconds counted exactly, and the decimals put after them: 1:30.1
    // is the very number 90.1 is.
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max() / 3600 - 1;
    // The bound leaves room for the fields still to come: they add at most 59 * 60 + 59 = 3599
    // seconds, less than the 3600 kept back, so the sums below cannot wrap around.
    if (whole > most)
        return std::nullopt;
    if (second != std::string::npos) {
        const auto minutes = clock_field(all.substr(first + 1, second - first - 1), nullptr);
        if (!minutes)
            return std::nullopt;
        whole = whole * 60 + *minutes;
    }
    std::string_view decimals;
    const auto seconds =
        clock_field(all.substr((second == std::string::npos ? first : second) + 1), &decimals);
    if (!seconds)
        return std::nullopt;
    // 1:02:03.5 has made whole 1 * 60 + 2 = 62; 62 * 60 + 3 gives 3723, and with ".5" behind it
    // the text 3723.5 is read in one go, with no rounding from an addition.
    return decimal(std::to_string(whole * 60 + *seconds) + std::string(decimals));
}

Kind<double> seconds(double max) {
    return {"a number of seconds above 0 and at most " + spelt(max) +
                ", as SS, MM:SS or HH:MM:SS (90.5, 1:30.5, 1:02:03)",
            [max](const std::string& text) -> std::optional<double> {
                const std::optional<double> value = clock_seconds(text);
                if (!value || !(*value > 0) || *value > max)
                    return std::nullopt;
                return value;
            },
            spelt};
}

Kind<double> output_length() {
    Kind<double> kind = seconds(std::numeric_limits<double>::max());
    kind.what = "a number of seconds above 0 (90, 90.25), as MM:SS (1:30) or HH:MM:SS "
                "(01:02:03.5), or inf";
    // The capture copies the reader of seconds() before this assignment replaces it. "inf" must be
    // matched first, because decimal() under that reader refuses what is not finite.
    kind.read = [finite = kind.read](const std::string& text) -> std::optional<double> {
        if (text == "inf")
            return std::numeric_limits<double>::infinity();
        return finite(text);
    };
    kind.spell = [](const double& value) {
        return std::isinf(value) ? std::string("inf") : spelt(value);
    };
    return kind;
}

Kind<std::optional<int>> threshold() {
    return {"a percentage of full scale from 0 to 100 (5 or 5%), a level in dBFS below 0 "
            "(-30dB) or auto",
            [](const std::string& text) -> std::optional<std::optional<int>> {
                // Made in place: a copy of the empty inner value reads as
                // uninitialised to g++ 12's optimiser.
                if (text == "auto")
                    return std::optional<std::optional<int>>(std::in_place, std::nullopt);
                std::string number = text;
                bool decibels = false;
                // A bare "dB" keeps its letters and goes to decimal() as it is, since stripping it
                // would leave no number.
                if (number.size() > 2 && (number.ends_with("dB") || number.ends_with("db"))) {
                    decibels = true;
                    number.resize(number.size() - 2);
                } else if (number.ends_with("%")) {
                    number.pop_back();
                }
                // The sign of a percentage is tested by its sign bit, as a comparison with 0 would
                // not tell a negative zero from zero.
                const std::optional<double> value = decimal(number);
                // Full scale is the session's 32767, so that 5 % is its 1638.
                if (!value ||
                    (decibels ? *value > 0 || *value < -120 : std::signbit(*value) || *value > 100))
                    return std::nullopt;
                // -30dB gives 32767 * 10^-1.5, about 1036.2, cut to 1036; at the lower bound of
                // -120 the level becomes 0.
                if (decibels)
                    return std::optional<int>(
                        static_cast<int>(32767 * std::pow(10.0, *value / 20)));
                // 5 % is a twentieth, exactly, as the session takes it.
                return std::optional<int>(*value == 5 ? silence_threshold(32767)
                                                      : static_cast<int>(32767 * *value / 100));
            },
            [](const std::optional<int>& level) {
                // A level is spelt on the 16-bit scale, so 1036 would be read back as a percentage
                // and refused. A row of this kind therefore has to record the text it was given,
                // as value_as_given() does.
                return level ? std::to_string(*level) : std::string("auto");
            }};
}

Kind<std::vector<int>> number_list(int lo, int hi) {
    const Kind<int> one = whole(lo, hi);
    return {"whole numbers from " + std::to_string(lo) + " to " + std::to_string(hi) +
                " separated by commas, none twice",
            [one](const std::string& text) -> std::optional<std::vector<int>> {
                std::vector<int> values;
                for (std::size_t from = 0;;) {
                    // The end of the text stands in for a last comma. In "1,3," the third field
                    // starts at the end and is empty, which whole() refuses.
                    const std::size_t comma = std::min(text.find(',', from), text.size());
                    const std::optional<int> value = one.read(text.substr(from, comma - from));
                    // Each number is looked up among those before it, so "1,3,1" is refused at its
                    // third field.
                    if (!value || std::find(values.begin(), values.end(), *value) != values.end())
                        return std::nullopt;
                    values.push_back(*value);
                    if (comma == text.size())
                        return values;
                    from = comma + 1;
                }
            },
            [](const std::vector<int>& values) {
                std::string text;
                for (const int v : values)
                    text += (text.empty() ? "" : ",") + std::to_string(v);
                return text;
            }};
}

Kind<std::string> file_name() {
    return {"a file name", [](const std::string& text) { return std::optional<std::string>(text); },
            [](const std::string& name) { return name; }, true};
}

std::string long_name(const std::string& flags) {
    // Without a comma rfind gives npos, and npos + 1 wraps to 0: "--loop" comes back whole, while
    // "-o,--output" gives "--output".
    return flags.substr(flags.rfind(',') + 1);
}

Row flag(const std::string& flags, const std::string& help, bool& field, bool given) {
    Row row{[=, &field](CLI::App& app) {
                app.add_flag_callback(
                    flags, [&field, given] { field = given; }, help);
            },
            [name = long_name(flags), &field, given] {
                // The comparison with given serves flags that clear their field too: --no-sync has
                // given = false and is spelt when the field is false.
                return field == given ? std::vector<std::string>{name} : std::vector<std::string>{};
            },
            Place::middle,
            long_name(flags),
            false,
            [&field, given] { field = !given; }};
    // Both answers write the field, so a batch's 0 undoes a flag that the command line had turned
    // on.
    row.set = [&field, given](const std::string& text) -> std::string {
        if (text != "1" && text != "0")
            return "takes 1 (given) or 0 (not given), not '" + text + "'";
        field = text == "1" ? given : !given;
        return {};
    };
    return row;
}

const char* const input_name = "INPUT";

Row inputs(const std::string& help, std::vector<std::string>& field) {
    // This row has neither set nor unset; calling either without a test would throw, as they are
    // empty functions.
    return Row{
        [=, &field](CLI::App& app) { app.add_option(input_name, field, help)->type_name("FILE"); },
        [&field] {
            std::vector<std::string> words = {"--"};
            words.insert(words.end(), field.begin(), field.end());
            return words;
        },
        Place::last, input_name, true};
}

} // namespace gorblet::app
