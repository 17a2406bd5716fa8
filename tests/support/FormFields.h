// Reading the fields of a recorded request: form bodies and query strings
// ("a=1&b=x%20y"), decoded.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zavo_test {

// Whether '+' stands for a space (form bodies) or for itself.
enum class Plus { kSpace = 1, kLiteral };

inline std::string PercentDecode(const std::string& text, Plus plus = Plus::kSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' && plus == Plus::kSpace ? ' ' : text[i];
    }
  }
  return out;
}

// Every "name=value" pair in order, repeats kept; a pair without '=' has an
// empty value. `skipEmpty` leaves out the empty items of "a=1&&b=2".
inline std::vector<std::pair<std::string, std::string>> FormPairs(const std::string& text,
                                                                  Plus plus = Plus::kSpace,
                                                                  bool skipEmpty = false) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (!text.empty() && pos <= text.size()) {
    const size_t amp = text.find('&', pos);
    const std::string item =
        text.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    const size_t eq = item.find('=');
    if (!item.empty() || !skipEmpty) {
      out.emplace_back(
          PercentDecode(item.substr(0, eq), plus),
          eq == std::string::npos ? std::string() : PercentDecode(item.substr(eq + 1), plus));
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

// The fields by name (the last of repeats wins); added to `into` when
// given, so a query and a body can be read into one map.
inline std::map<std::string, std::string> FormFields(const std::string& text,
                                                     Plus plus = Plus::kSpace,
                                                     std::map<std::string, std::string> into = {}) {
  for (auto& p : FormPairs(text, plus, true)) into[p.first] = std::move(p.second);
  return into;
}

// One field, "" when absent.
inline std::string FormField(const std::string& text, const std::string& name,
                             Plus plus = Plus::kSpace) {
  const auto fields = FormFields(text, plus);
  const auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

}  // namespace zavo_test
