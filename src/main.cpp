#include "lib/start_host.hpp"

int main() { tallowby::start_host(); }
