#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kavelo::cli {

enum class Language { en, cs };

// The program's own texts in the settings' language: Czech for "cs", English otherwise.
class Texts {
 public:
  explicit Texts(Language language = Language::en) : language_(language) {}
  static Texts for_setting(std::string_view language) {
    return Texts(language == "cs" ? Language::cs : Language::en);
  }

  Language language() const { return language_; }

  // The text of `key`; the key itself when the table has none, so a gap shows rather than hides.
  std::string_view operator()(std::string_view key) const;
  // The text with each "{}" replaced by the next value.
  std::string format(std::string_view key, std::initializer_list<std::string_view> values) const;
  std::string format(std::string_view key, const std::vector<std::string>& values) const;

 private:
  Language language_;
};

// Whether the table holds `key` in both languages (for the tests of the tables).
bool has_text(std::string_view key);

}  // namespace kavelo::cli
