/*
 * Turns values into display text. realText writes a real as the shortest digits that read back to
 * it, always with a point or an exponent. appendTextForm walks a JSON value recursively, appending
 * into one output string that textForm starts empty. Strings and object keys go in as they are,
 * without quotes or escaping, and object entries keep their stored order.
 */
#include "core/text_form.h"

#include <charconv>
#include <cmath>

namespace korvela {

std::string realText(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits d1.d2...dk and the decimal exponent.
    char buffer[64];
    // With only a format given, to_chars writes the shortest scientific form that reads back
    // exactly, such as "1.25e+01" for 12.5; the magnitude is converted and the sign is added
    // separately.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value), std::chars_format::scientific);
    const std::string_view scientific(buffer, result.ptr - buffer);
    const size_t e = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e))
        if (c != '.')
            digits.push_back(c);
    int exponent = 0;
    const char* exponentStart = scientific.data() + e + 1;
    // The exponent starts after the 'e'; a leading '+' is skipped because from_chars rejects it,
    // while a '-' is parsed with the number.
    std::from_chars(exponentStart + (*exponentStart == '+'), result.ptr, exponent);
    const int k = static_cast<int>(digits.size());

    std::string out = value < 0 ? "-" : "";
    // Exponents below -6 or from 21 up use exponent form: 1.5e21 has digits "15" and exponent 21,
    // giving "1.5e+21"; a single digit gets no point, as in 1e-7.
    if (exponent < -6 || exponent >= 21) {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(exponent));
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    } else if (exponent + 1 >= k) {
        // All digits fall before the point: 123456789012345680000 has 17 digits and exponent 20,
        // so four zeros follow, then ".0" marks it a real.
        out += digits;
        out.append(static_cast<size_t>(exponent + 1 - k), '0');
        out += ".0";
    } else {
        out.append(digits, 0, exponent + 1);
        out += '.';
        out.append(digits, exponent + 1);
    }
    return out;
}

void appendTextForm(std::string& out, const json::value& value)
{
    switch (value.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case json::kind::int64: out += std::to_string(value.get_int64()); break;
    // Unsigned integers are written as reals, rounded to the nearest double, so they never print
    // as integers.
    case json::kind::uint64: out += realText(static_cast<double>(value.get_uint64())); break;
    case json::kind::double_: out += realText(value.get_double()); break;
    case json::kind::string: out += value.get_string(); break;
    case json::kind::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value.get_array()) {
            if (!first)
                out += ", ";
            first = false;
            appendTextForm(out, item);
        }
        out += ']';
        break;
    }
    case json::kind::object: {
        out += '{';
        bool first = true;
        for (const auto& entry : value.get_object()) {
            if (!first)
                out += ", ";
            first = false;
            out += entry.key();
            out += ": ";
            appendTextForm(out, entry.value());
        }
        out += '}';
        break;
    }
    }
}

std::string textForm(const json::value& value)
{
    std::string out;
    appendTextForm(out, value);
    return out;
}

} // namespace korvela
