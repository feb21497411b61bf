// A memory-bound neighbour: copies a 64 MiB buffer back and forth until it is killed.

#include <stdlib.h>
#include <string.h>

int main(void) {
  const size_t bytes = (size_t)64 << 20;
  char* a = malloc(bytes);
  char* b = malloc(bytes);
  if (a == NULL || b == NULL) return 1;
  memset(a, 1, bytes);
  memset(b, 2, bytes);
  for (;;) {
    memcpy(b, a, bytes);
    memcpy(a, b, bytes);
    // Keeps the copies from being optimised away.
    __asm__ volatile("" : : "r"(a), "r"(b) : "memory");
  }
}
