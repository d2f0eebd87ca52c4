#include <gtest/gtest.h>

#include "requests/relay_link.hpp"
