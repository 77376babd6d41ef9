#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>

#include "platform/StorageError.h"
#include "support/ProgramLanguage.h"

namespace {

struct Cause {
    int number;
    const char* es;
    const char* en;
    const char* pt;
};

const Cause causes[] = {
    {ENOSPC, "no queda espacio en el disco", "there is no space left on the disk", "não há mais espaço no disco"},
    {EDQUOT, "se agotó el espacio en disco asignado al usuario", "the user's disk quota is used up",
     "a cota de disco do usuário se esgotou"},
    {EFBIG, "el archivo superó el tamaño máximo permitido", "the file exceeded the largest size allowed",
     "o arquivo ultrapassou o tamanho máximo permitido"},
    {EACCES, "no tiene permiso para usarlo", "you have no permission to use it", "você não tem permissão para usá-lo"},
    {EPERM, "la operación no está permitida", "the operation is not permitted", "a operação não é permitida"},
    {EROFS, "el disco es de solo lectura", "the disk is read-only", "o disco é somente leitura"},
    {EIO, "el disco no pudo leer o escribir los datos", "the disk could not read or write the data",
     "o disco não conseguiu ler ou gravar os dados"},
    {EBUSY, "otro programa lo está usando", "another program is using it", "outro programa o está usando"},
    {ENOENT, "no existe", "it does not exist", "não existe"},
    {EEXIST, "ya existe", "it already exists", "já existe"},
    {ENOTDIR, "una parte de la ruta no es una carpeta", "part of the path is not a folder",
     "uma parte do caminho não é uma pasta"},
    {EISDIR, "es una carpeta", "it is a folder", "é uma pasta"},
    {ELOOP, "es un enlace simbólico, que no se sigue", "it is a symbolic link, which is not followed",
     "é um link simbólico, que não é seguido"},
    {EMLINK, "tiene demasiados enlaces", "it has too many links", "tem links demais"},
    {ENAMETOOLONG, "el nombre es demasiado largo", "the name is too long", "o nome é longo demais"},
    {StorageError::notRegularFile, "no es un archivo común (es un enlace, una carpeta u otro tipo de archivo)",
     "it is not a regular file (it is a link, a folder or another kind of file)",
     "não é um arquivo comum (é um link, uma pasta ou outro tipo de arquivo)"},
};

const char* const path = "/datos/Ostelmar/HeltrixECGPortatil/00000002.ecg";

// Every common cause of a failed write reads in the program's language, with
// what failed and on which file; nothing of the developers' English text
// ("error writing file", the C library's words) reaches a Spanish or a
// Portuguese user, whatever the process's own locale says.
TEST(StorageError, TheUserReadsEachCommonCauseInTheProgramLanguage)
{
    for (const Cause& cause : causes) {
        const StorageError error(StorageError::Kind::writing, path, cause.number, "cannot write");
        const std::string english = systemErrorText(cause.number);
        {
            ProgramLanguage spanish("es");
            std::setlocale(LC_ALL, "es_ES.UTF-8");
            const std::string text = error.userText();
            EXPECT_EQ(text, std::string("No se pudo escribir el archivo '") + path + "': " + cause.es + ".");
            EXPECT_EQ(text.find("error"), std::string::npos) << text;
            EXPECT_EQ(text.find(english), std::string::npos) << text;
            EXPECT_EQ(userErrorText(error), text);
        }
        {
            ProgramLanguage portuguese("pt");
            const std::string text = error.userText();
            EXPECT_EQ(text, std::string("Não foi possível gravar o arquivo '") + path + "': " + cause.pt + ".");
            EXPECT_EQ(text.find(english), std::string::npos) << text;
        }
        {
            ProgramLanguage englishProgram("en");
            EXPECT_EQ(error.userText(), std::string("The file '") + path + "' could not be written: " + cause.en + ".");
        }
    }
}

// The trace and the tools keep the developers' English, the C library's
// text in the C locale whatever language the program speaks.
TEST(StorageError, TheTraceKeepsTheEnglishTextWhateverTheProgramLanguage)
{
    ProgramLanguage spanish("es");
    std::setlocale(LC_ALL, "es_ES.UTF-8");
    const StorageError error(StorageError::Kind::writing, path, ENOSPC, "cannot write");
    EXPECT_EQ(std::string(error.what()),
              std::string("error writing file '") + path + "': cannot write: No space left on device");
    EXPECT_EQ(error.kind(), StorageError::Kind::writing);
    EXPECT_EQ(error.path(), path);
    EXPECT_EQ(error.number(), ENOSPC);
}

// What failed is said for each kind; a cause the program has no words of
// its own for is the C library's English with its number, and an error
// with no system cause names only what failed.
TEST(StorageError, EachKindIsNamedAndRareCausesKeepTheirNumber)
{
    ProgramLanguage spanish("es");
    const struct {
        StorageError::Kind kind;
        const char* es;
    } kinds[] = {
        {StorageError::Kind::opening, "No se pudo abrir el archivo '%s'"},
        {StorageError::Kind::creating, "No se pudo crear el archivo '%s'"},
        {StorageError::Kind::reading, "No se pudo leer el archivo '%s'"},
        {StorageError::Kind::writing, "No se pudo escribir el archivo '%s'"},
        {StorageError::Kind::movingAside, "No se pudo apartar el archivo dañado '%s'"},
        {StorageError::Kind::copying, "No se pudo copiar el archivo '%s'"},
        {StorageError::Kind::locking, "No se pudo reservar '%s' para este programa"},
        {StorageError::Kind::openingFolder, "No se pudo abrir la carpeta '%s'"},
        {StorageError::Kind::creatingFolder, "No se pudo crear la carpeta '%s'"},
    };
    for (const auto& k : kinds) {
        std::string expected = k.es;
        expected.replace(expected.find("%s"), 2, "/a/100%s.ecg");
        EXPECT_EQ(StorageError(k.kind, "/a/100%s.ecg", ENOSPC).userText(), expected + ": no queda espacio en el disco.");
        EXPECT_EQ(StorageError(k.kind, "/a/100%s.ecg", 0, "not a regular file").userText(), expected + ".");
    }
    EXPECT_EQ(describeSystemError(ENOEXEC), "Exec format error (errno " + std::to_string(ENOEXEC) + ")");
    EXPECT_EQ(StorageError(StorageError::Kind::reading, "/a/b", ENOEXEC).userText(),
              "No se pudo leer el archivo '/a/b': Exec format error (errno " + std::to_string(ENOEXEC) + ").");
}

} // namespace

// A change refused whose put-back a second failure stopped: the cause read
// is the first failure's, what() says what stays after that cause, and the
// user reads in the program's language that nothing was saved and that the
// next open of the folder puts back what is left.
TEST(StorageError, ARefusalLeftForTheNextOpenSaysSo)
{
    const StorageError error(StorageError::Kind::writing, path, EIO, "cannot replace the file",
                             "STUDIES could not be put back yet (No space left on device)", true);
    EXPECT_TRUE(error.putBackLater());
    EXPECT_EQ(std::string(error.what()), std::string("error writing file '") + path +
                                             "': cannot replace the file: Input/output error; STUDIES could not be "
                                             "put back yet (No space left on device)");
    const struct {
        const char* language;
        std::string text;
    } languages[] = {
        {"es", std::string("No se pudo escribir el archivo '") + path +
                   "': el disco no pudo leer o escribir los datos. No se guardó ningún cambio: los archivos que no "
                   "se pudieron devolver todavía se devuelven la próxima vez que se abra la carpeta."},
        {"en", std::string("The file '") + path +
                   "' could not be written: the disk could not read or write the data. No change was saved: the "
                   "files that could not be put back yet are put back the next time the folder is opened."},
        {"pt", std::string("Não foi possível gravar o arquivo '") + path +
                   "': o disco não conseguiu ler ou gravar os dados. Nenhuma alteração foi salva: os arquivos que "
                   "ainda não puderam ser devolvidos são devolvidos na próxima vez que a pasta for aberta."},
    };
    for (const auto& language : languages) {
        ProgramLanguage program(language.language);
        EXPECT_EQ(error.userText(), language.text) << language.language;
    }
}
