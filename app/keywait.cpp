// The closing key wait: a key on the keyboard, or one character of standard
// input wherever else it comes from.

#include "app/keywait.h"
#include "app/keywait_platform.h"

#include <iostream>

namespace gorblet::app {

void wait_for_key() {
    if (input_is_keyboard()) {
        wait_on_keyboard();
    } else {
        // Through std::cin, which holds what the dialogue's reads took in
        // beyond the last answer: a pipe kept open after the answers ends the
        // wait with the line break that closed them instead of hanging.
        std::cout << key_prompt << std::flush;
        std::cin.get();
    }
    std::cout << '\n' << std::flush;
}

} // namespace gorblet::app
