#include "shell/ipc.hpp"
