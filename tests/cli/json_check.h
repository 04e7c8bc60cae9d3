// SPDX-License-Identifier: GPL-2.0-or-later
// A strict JSON syntax check for the sub-commands' --json output.
#pragma once

#include <cctype>
#include <cstring>
#include <string_view>

namespace zz::testing {

// A recursive-descent check that builds no values: each method tries to consume its piece at pos_
// and returns whether it could. A failed method may leave pos_ part of the way through, so callers
// pass the failure up and do not try another reading.
class JsonSyntax {
 public:
  // True when `text` is exactly one JSON value (trailing white space allowed).
  static bool Valid(std::string_view text) {
    JsonSyntax p(text);
    // The comma operator skips trailing space before the end is compared; a second value, as in
    // "{} {}", leaves pos_ short of the end and fails.
    return p.Value() && (p.SkipSpace(), p.pos_ == text.size());
  }

 private:
  explicit JsonSyntax(std::string_view t) : t_(t) {}

  void SkipSpace() {
    while (pos_ < t_.size() && std::strchr(" \t\r\n", t_[pos_]) != nullptr) ++pos_;
  }
  bool Eat(char c) {
    SkipSpace();
    if (pos_ < t_.size() && t_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // substr stops at the end of the text, so a cut-off "tru" compares unequal and nothing is read
  // past the end. What follows the word is left to the caller: "truex" fails because the x
  // remains.
  bool Word(std::string_view w) {
    if (t_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }
  bool String() {
    if (!Eat('"')) return false;
    while (pos_ < t_.size()) {
      const char c = t_[pos_++];
      if (c == '"') return true;
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (pos_ >= t_.size()) return false;
        const char e = t_[pos_++];
        if (e == 'u') {
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[pos_++]))) return false;
          }
        } else if (std::strchr("\"\\/bfnrt", e) == nullptr) {
          return false;
        }
      }
    }
    return false;
  }
  bool Number() {
    const std::size_t start = pos_;
    if (pos_ < t_.size() && t_[pos_] == '-') ++pos_;
    if (!Digits()) return false;
    // A fraction and an exponent, each with digits.
    if (pos_ < t_.size() && t_[pos_] == '.' && (++pos_, !Digits())) return false;
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      if (!Digits()) return false;
    }
    return pos_ > start;
  }
  bool Digits() {
    const std::size_t start = pos_;
    while (pos_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[pos_]))) ++pos_;
    return pos_ > start;
  }
  // An empty list ends at the first Eat. After a comma another item is required, so "[1,]" fails:
  // Value() sees the bracket, falls to Number() and finds no digit.
  template <typename Item>
  bool List(char close, Item item) {
    if (Eat(close)) return true;
    do {
      if (!item()) return false;
    } while (Eat(','));
    return Eat(close);
  }
  bool Value() {
    SkipSpace();
    if (pos_ >= t_.size()) return false;
    switch (t_[pos_]) {
      case '{':
        ++pos_;
        return List('}', [&] { return String() && Eat(':') && Value(); });
      case '[':
        ++pos_;
        return List(']', [&] { return Value(); });
      // String() eats the opening quote itself, so pos_ is not advanced here as it is for the
      // brackets.
      case '"': return String();
      case 't': return Word("true");
      case 'f': return Word("false");
      case 'n': return Word("null");
      default: return Number();
    }
  }

  std::string_view t_;
  std::size_t pos_ = 0;
};

}  // namespace zz::testing
