// Tidvar: removes the client, with its windows or silently.
#include "MainFrame.h"

int main() { return TidvarMain(); }
