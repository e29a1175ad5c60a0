// tests/platform/test_component.cpp: a loadable component with one entry, for the loader tests.
extern "C" int kshTestAnswer(int offset) {
  return 42 + offset;
}
