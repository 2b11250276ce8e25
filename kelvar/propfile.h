// Misorientation file "prop": one proportion per replicate, each introduced by a "*".
#pragma once

#include <cstdio>

// The open file "prop", read by lireFichier.
extern std::FILE* fichierE;

// Opens "prop" in the working directory into fichierE; false when it cannot be opened or is a
// directory.
bool ouvrirFichierE();

// Skips to the next "*" of fichierE and reads the number after it into value. Returns true at
// the end of the file, value unchanged; false otherwise, value unchanged when no number follows.
bool lireFichier(double& value);
