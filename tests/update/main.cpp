/*
 * Supplies the update test executable's main through the test_main.h macro below.
 */
#include "test_main.h"

VELMORA_TEST_MAIN_GUI
