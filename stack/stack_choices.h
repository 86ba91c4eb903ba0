// The choices a stack is run with, its method and its alignment, each with
// the one name that the command line takes and the reports write.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "stack/plane_stack.h"

namespace quorvel::stack {

// How the inputs are registered to the first before they are stacked.
enum class Align {
  none,
  shift,  // one whole-pixel move per input
  rows,   // that move, then one horizontal move per row
};

template <class Choice>
using ChoiceNames = std::array<std::pair<std::string_view, Choice>, 3>;

inline constexpr ChoiceNames<StackMethod> kMethodNames{{
    {"mean", StackMethod::mean},
    {"median", StackMethod::median},
    {"smart-mean", StackMethod::smartMean},
}};

inline constexpr ChoiceNames<Align> kAlignNames{{
    {"none", Align::none},
    {"shift", Align::shift},
    {"rows", Align::rows},
}};

template <class Choice>
constexpr std::string_view choiceName(const ChoiceNames<Choice>& names, Choice choice) {
  for (const auto& [name, value] : names) {
    if (value == choice) return name;
  }
  return {};
}

template <class Choice>
constexpr std::optional<Choice> choiceNamed(const ChoiceNames<Choice>& names, std::string_view name) {
  for (const auto& [text, value] : names) {
    if (text == name) return value;
  }
  return std::nullopt;
}

constexpr std::string_view methodName(StackMethod method) { return choiceName(kMethodNames, method); }
constexpr std::string_view alignName(Align align) { return choiceName(kAlignNames, align); }

}  // namespace quorvel::stack
