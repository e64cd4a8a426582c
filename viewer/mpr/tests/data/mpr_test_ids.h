/*
 * Cursor resource ids for the drag test, which needs two different cursors.
 */
#pragma once
#define IDC_TEST_PRESS 30101
#define IDC_TEST_DRAG 30102
