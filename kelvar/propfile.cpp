// Misorientation file "prop": one proportion per replicate, each introduced by a "*".
#include "propfile.h"

#include <filesystem>
#include <system_error>

std::FILE* fichierE = nullptr;

bool ouvrirFichierE() {
    // A directory opens for reading but reads as an empty file: refuse it.
    std::error_code ignored;
    fichierE = std::filesystem::is_directory("prop", ignored) ? nullptr : std::fopen("prop", "r");
    return fichierE != nullptr;
}

bool lireFichier(double& value) {
    int c = std::fgetc(fichierE);
    while (c != EOF && c != '*') c = std::fgetc(fichierE);
    if (c == EOF) return true;
    double read = 0.0;
    if (std::fscanf(fichierE, "%lf ", &read) == 1) value = read;
    return false;
}
