#pragma once

#include "watch/change_event.hpp"
#include "watch/channel.hpp"

namespace tallowby {

using ChangeSender = Sender<ChangeItem>;
using ChangeReceiver = Receiver<ChangeItem>;

inline std::pair<ChangeSender, ChangeReceiver> make_change_channel() { return make_channel<ChangeItem>(); }

}  // namespace tallowby
