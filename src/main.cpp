#include "app.hpp"

// Arguments are ignored: a second start only hands over to the running instance.
int main() {
  return zel::run();
}
