#pragma once

// What the rows of the options table (option_table.cpp) are made of: the kinds
// of value an option takes, each read from its text, checked as a CLI11
// validator and spelt back; and the row of one option, which declares it to
// CLI11 bound to its field and spells the field back for the command line
// an edit list records.

#include <CLI/CLI.hpp>

#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gorblet::app {

/// How a value of type T is read from its text and spelt back.
template <class T> struct Kind {
    /// What an option of this kind takes, for its message: "a whole number
    /// from 1 to 256".
    std::string what;
    /// The value `text` gives; empty when it gives none.
    std::function<std::optional<T>(const std::string& text)> read;
    std::function<std::string(const T&)> spell;
    /// The value names a file: in a batch, relative to the batch's folder.
    bool names_file = false;
};

/// A decimal number without exponent, the whole of `text`.
std::optional<double> decimal(const std::string& text);

/// The shortest decimal that reads back to `value`.
std::string spelt(double value);

/// A whole number from `lo` to `hi`, in decimal digits alone.
template <class T> Kind<T> whole(T lo, T hi) {
    return {"a whole number from " + std::to_string(lo) + " to " + std::to_string(hi),
            [lo, hi](const std::string& text) -> std::optional<T> {
                T value{};
                const char* end = text.data() + text.size();
                const auto [p, ec] = std::from_chars(text.data(), end, value);
                if (ec != std::errc() || p != end || value < lo || value > hi)
                    return std::nullopt;
                return value;
            },
            [](const T& value) { return std::to_string(value); }};
}

/// A decimal number from `lo` to `hi`; `what` says what it is ("a level in
/// dBFS").
Kind<double> number(double lo, double hi, const std::string& what);

/// Numbers of number(`lo`, `hi`, `what`) separated by commas, at least one.
Kind<std::vector<double>> numbers(double lo, double hi, const std::string& what);

/// A duration in one of three forms: `SS`, a decimal number of seconds
/// (90, 90.25); `MM:SS` or `HH:MM:SS` (1:30, 01:02:03.5), where the first
/// field is any whole number and each field after it two digits below 60,
/// the seconds with decimals allowed. Empty for any other text.
std::optional<double> clock_seconds(const std::string& text);

/// A duration (clock_seconds) above 0 and at most `max` seconds, spelt back
/// in seconds, which read back to the very same value.
Kind<double> seconds(double max);

/// The length of an output: a duration as seconds() takes it, bounded only
/// by what the output's format holds (checked once the format is known), or
/// `inf` for an output without end (+infinity).
Kind<double> output_length();

/// "5", "5%" or "-30dB": the level on the 16-bit scale, truncated; "auto":
/// none, each input's own level sets it.
Kind<std::optional<int>> threshold();

/// One of a few words, each standing for a value.
template <class T> Kind<T> one_of(std::vector<std::pair<std::string, T>> words) {
    std::string what;
    for (std::size_t i = 0; i < words.size(); ++i)
        what += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i].first;
    return {what,
            [words](const std::string& text) -> std::optional<T> {
                for (const auto& [word, value] : words)
                    if (word == text)
                        return value;
                return std::nullopt;
            },
            [words](const T& value) {
                for (const auto& [word, v] : words)
                    if (v == value)
                        return word;
                return std::string();
            }};
}

/// Whole numbers from `lo` to `hi`, separated by commas, none twice: "1,3".
Kind<std::vector<int>> number_list(int lo, int hi);

/// Any name: the empty one is refused for every kind.
Kind<std::string> file_name();

/// Why `kind` takes no value of `text`, after the option's name; empty
/// when it takes one.
template <class T> std::string refusal(const Kind<T>& kind, const std::string& text) {
    if (text.empty())
        return "needs a value";
    if (kind.read(text))
        return {};
    return "takes " + kind.what + ", not '" + text + "'";
}

/// The check of a value's text by `kind`, as CLI11 runs it on every value
/// given; CLI11 puts the option's name before the message.
template <class T> CLI::Validator check(const Kind<T>& kind) {
    return CLI::Validator([kind](std::string& text) { return refusal(kind, text); }, "");
}

/// Where an option's words go in the command line that is spelt back: the
/// seed leads, as the edit list's line before names it; the output and the
/// inputs end it.
enum class Place { first, middle, last };

/// One option of the table.
struct Row {
    /// Declares the option to CLI11, bound to its field.
    std::function<void(CLI::App&)> declare;
    /// The words that ask for the field's value again; none when the option
    /// is left out.
    std::function<std::vector<std::string>()> spell;
    Place place = Place::middle;
    /// Its long name ("--output"), or INPUT for the inputs; a row without
    /// one is no column of a batch.
    std::string name;
    /// Its value names a file (or, for the inputs, files).
    bool names_file = false;
    /// For an option without a value: sets its field as if it were not
    /// given, so that a batch's row can turn off what the command line
    /// turns on.
    std::function<void()> unset = nullptr;
    /// Sets the field to the option's default before any option is read;
    /// none for a field whose request's own value is the default.
    std::function<void()> preset = nullptr;
    /// Sets the field from the text of a value as the command line does,
    /// without it: returns the refusal that follows the option's name in
    /// its message, empty when the value is taken. An option without a
    /// value takes "1" (given) and "0" (not given).
    std::function<std::string(const std::string& text)> set = nullptr;

    Row&& first() && {
        place = Place::first;
        return std::move(*this);
    }
    Row&& last() && {
        place = Place::last;
        return std::move(*this);
    }
    /// Spelt back only while `when` holds: an option that does not change
    /// the output, or whose default is no value of its own.
    Row&& spelt_if(std::function<bool()> when) && {
        spell = [when, words = std::move(spell)] {
            return when() ? words() : std::vector<std::string>{};
        };
        return std::move(*this);
    }
    Row&& unspelt() && {
        return std::move(*this).spelt_if([] { return false; });
    }
};

/// The name the command line spells an option by: its last, long one.
std::string long_name(const std::string& flags);

/// The declaration of an option whose value `kind` reads, handing the
/// value and its text to `store`.
template <class T>
std::function<void(CLI::App&)> declared(const std::string& flags, const std::string& value_name,
                                        const std::string& help, const Kind<T>& kind,
                                        std::function<void(T, const std::string&)> store) {
    return [=](CLI::App& app) {
        app.add_option_function<std::string>(
               flags, [kind, store](const std::string& text) { store(*kind.read(text), text); },
               help)
            ->type_name(value_name)
            ->check(check(kind));
    };
}

/// What sets a field from a value's text that `kind` reads, handing the
/// value and its text to `store` (Row::set).
template <class T>
std::function<std::string(const std::string&)>
setter(const Kind<T>& kind, std::function<void(T, const std::string&)> store) {
    return [kind, store](const std::string& text) {
        std::string refused = refusal(kind, text);
        if (refused.empty())
            store(*kind.read(text), text);
        return refused;
    };
}

/// An option with a value, stored into `field` (spelt back always, or for
/// an optional one when it holds a value).
template <class T>
Row value(const std::string& flags, const std::string& value_name, const std::string& help,
          T& field, const Kind<T>& kind) {
    const std::function<void(T, const std::string&)> store = [&field](T v, const std::string&) {
        field = std::move(v);
    };
    Row row{declared<T>(flags, value_name, help, kind, store),
            [name = long_name(flags), &field, kind] {
                return std::vector<std::string>{name, kind.spell(field)};
            },
            Place::middle, long_name(flags), kind.names_file};
    row.set = setter(kind, store);
    return row;
}

template <class T>
Row value(const std::string& flags, const std::string& value_name, const std::string& help,
          std::optional<T>& field, const Kind<T>& kind) {
    const std::function<void(T, const std::string&)> store = [&field](T v, const std::string&) {
        field = std::move(v);
    };
    Row row{declared<T>(flags, value_name, help, kind, store),
            [name = long_name(flags), &field, kind] {
                return field ? std::vector<std::string>{name, kind.spell(*field)}
                             : std::vector<std::string>{};
            },
            Place::middle, long_name(flags), kind.names_file};
    row.set = setter(kind, store);
    return row;
}

/// An option with a value stored into `field`, which holds `initial` when
/// the option is not given; --help tells the default, as `kind` spells it.
template <class T>
Row value(const std::string& flags, const std::string& value_name, const std::string& help,
          T& field, const Kind<T>& kind, T initial) {
    Row row = value(flags, value_name, help + ". Default: " + kind.spell(initial), field, kind);
    row.preset = [&field, initial] { field = initial; };
    return row;
}

/// An option with a value read into `field`, and spelt back as it was
/// given, from `given`.
/// `field` holds `initial` and `given` its text until the option is given.
template <class T>
Row value_as_given(const std::string& flags, const std::string& value_name, const std::string& help,
                   T& field, std::string& given, const Kind<T>& kind, T initial) {
    const std::function<void(T, const std::string&)> store =
        [&field, &given](T v, const std::string& text) {
            field = std::move(v);
            given = text;
        };
    Row row{declared<T>(flags, value_name, help + ". Default: " + kind.spell(initial), kind, store),
            [name = long_name(flags), &given] {
                return std::vector<std::string>{name, given};
            },
            Place::middle, long_name(flags), kind.names_file};
    row.set = setter(kind, store);
    row.preset = [&field, &given, initial, kind] {
        field = initial;
        given = kind.spell(initial);
    };
    return row;
}

/// An option without a value: given, it sets `field` to `given`.
Row flag(const std::string& flags, const std::string& help, bool& field, bool given = true);

/// The name of the inputs' row.
extern const char* const input_name;

/// The inputs, every word that is not an option; spelt after "--", so that
/// a name starting with - reads back as a name.
Row inputs(const std::string& help, std::vector<std::string>& field);

} // namespace gorblet::app
