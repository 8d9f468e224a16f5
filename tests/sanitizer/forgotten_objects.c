/* Forgets an OpenSSL certificate and a GLib string. The AddressSanitizer run must report both
 * leaks under the suppressions it runs with: they may name one-time set-ups of the C libraries,
 * never a whole library that the module calls. */
#include <glib.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <stdio.h>

__attribute__((noinline)) static void ForgetACertificate(void) {
  X509* certificate = X509_new();
  printf("certificate %s\n", certificate != NULL ? "made" : "missing");
}

__attribute__((noinline)) static void ForgetAString(void) {
  char* text = g_strdup("forgotten");
  printf("text %s\n", text);
}

/* On a thread of their own: once it has ended, no stack or register of it still holds a pointer
 * that would make a forgotten object look reachable. */
static void* Forget(void* unused) {
  (void)unused;
  ForgetACertificate();
  ForgetAString();
  return NULL;
}

int main(void) {
  pthread_t forgetter;
  if (pthread_create(&forgetter, NULL, Forget, NULL) != 0) return 2;
  pthread_join(forgetter, NULL);
  return 0;
}
