// Update: checks for a newer client, fetches and checks the package, runs it
// and starts the client again.
#include "MainFrame.h"

int main() { return UpdateMain(); }
