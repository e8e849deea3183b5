/*
 * Keeps the transfer states and their texts in one table that both lookups read, so a text written
 * by one is read back by the other as the same state.
 */
#include "mev/FileTransferPlugin/BackgroundTransferRecord.h"

#include <array>
#include <utility>

namespace mev {

namespace {

using State = BackgroundTransferRecord::State;

constexpr std::array<std::pair<State, const char*>, 7> names{{
    {State::queued, "queued"},
    {State::running, "running"},
    {State::waiting, "waiting"},
    {State::paused, "paused"},
    {State::done, "done"},
    {State::failed, "failed"},
    {State::cancelled, "cancelled"},
}};

}  // namespace

const char* BackgroundTransferRecord::stateName(State state) {
  for (const auto& [known, name] : names) {
    if (known == state) return name;
  }
  return "queued";
}

std::optional<State> BackgroundTransferRecord::stateNamed(const std::string& name) {
  for (const auto& [state, known] : names) {
    if (name == known) return state;
  }
  // A text outside the table, case included ("Done"), gives nothing, not a default state.
  return std::nullopt;
}

}  // namespace mev
