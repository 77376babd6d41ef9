/*
 * Checks StorageError's two texts: userText(), which the user reads in the language
 * ProgramLanguage sets, and what(), which keeps the developers' English. The causes table pairs
 * each error number with the phrase expected in Spanish, English and Portuguese. The first test
 * builds a writing error for each cause, compares the whole sentence in all three languages and,
 * through foreignWords, checks that no English word leaks into Spanish and no Spanish word into
 * English. The other tests cover what(), the wording of each kind, causes told only by number, and
 * an error whose put-back is left for the next open.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <set>
#include <string>

#include "platform/StorageError.h"
#include "support/ProgramLanguage.h"
#include "support/WordsOf.h"

namespace {

// One cause as the user reads it: the error number and the phrase each language puts after the
// colon, without the closing full stop.
struct Cause {
    int number;
    const char* es;
    const char* en;
    const char* pt;
};

// ENOSYS and EOPNOTSUPP share their words, and StorageError::notRegularFile is the program's own
// number listed beside the system ones. The ENOEXEC row holds the generic wording with the number
// written out, so it matches only where ENOEXEC has that value.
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
    {ENOSYS, "el sistema de archivos no admite esta operación", "the file system does not support this operation",
     "o sistema de arquivos não permite esta operação"},
    {EOPNOTSUPP, "el sistema de archivos no admite esta operación", "the file system does not support this operation",
     "o sistema de arquivos não permite esta operação"},
    {EINVAL, "la operación o el nombre no son válidos en este disco", "the operation or the name is not valid on this disk",
     "a operação ou o nome não são válidos neste disco"},
    {EILSEQ, "el nombre tiene caracteres que el disco no admite", "the name has characters the disk does not accept",
     "o nome tem caracteres que o disco não aceita"},
    {ENOMEM, "no hay memoria suficiente", "there is not enough memory", "não há memória suficiente"},
    {EAGAIN, "no está disponible por el momento", "it is not available at the moment", "não está disponível no momento"},
    {EINTR, "la operación se interrumpió", "the operation was interrupted", "a operação foi interrompida"},
    {ETIMEDOUT, "se agotó el tiempo de espera", "the wait timed out", "o tempo de espera se esgotou"},
    {ENOTEMPTY, "la carpeta no está vacía", "the folder is not empty", "a pasta não está vazia"},
    {EXDEV, "está en otro disco", "it is on another disk", "está em outro disco"},
    {EBADF, "el archivo no está abierto para esta operación", "the file is not open for this operation",
     "o arquivo não está aberto para esta operação"},
    {EMFILE, "hay demasiados archivos abiertos", "too many files are open", "há arquivos abertos demais"},
    {EOVERFLOW, "el archivo es demasiado grande para esta operación", "the file is too large for this operation",
     "o arquivo é grande demais para esta operação"},
    {ENOLCK, "el disco no admite reservar archivos", "the disk does not support reserving files",
     "o disco não permite reservar arquivos"},
    {EUCLEAN, "el sistema de archivos del disco está dañado", "the disk's file system is damaged",
     "o sistema de arquivos do disco está danificado"},
    {ENOMEDIUM, "no hay ningún disco en la unidad", "there is no disk in the drive", "não há nenhum disco na unidade"},
    {ENOTCONN, "el disco o la carpeta de red se desconectó", "the disk or the network folder was disconnected",
     "o disco ou a pasta de rede foi desconectado"},
    {ESTALE, "el archivo de red ya no es válido (se cambió en otro equipo)",
     "the network file is no longer valid (it was changed on another computer)",
     "o arquivo de rede não é mais válido (foi alterado em outro computador)"},
    {EHOSTUNREACH, "no se puede llegar al equipo de la red", "the network computer cannot be reached",
     "não é possível alcançar o computador da rede"},
    {ENOEXEC, "error del sistema número 8", "system error number 8", "erro do sistema número 8"},
    {StorageError::notRegularFile, "no es un archivo común (es un enlace, una carpeta u otro tipo de archivo)",
     "it is not a regular file (it is a link, a folder or another kind of file)",
     "não é um arquivo comum (é um link, uma pasta ou outro tipo de arquivo)"},
};

// Every expected sentence quotes this path unchanged between single quotes.
const char* const path = "/datos/Ostelmar/HeltrixECGPortatil/00000002.ecg";

// Words that only one of the two languages has.
const std::set<std::string> spanishWords = {"el", "la", "se", "del", "pudo", "escribir", "archivo", "archivos",
                                            "sistema", "operación", "admite", "está", "hay", "número", "disco",
                                            "nombre", "carpeta", "equipo"};
// Besides common English words, this set holds words used by the C library's English error texts,
// so a leaked system text is caught word by word.
const std::set<std::string> englishWords = {"the", "is", "could", "written", "file", "function", "implemented",
                                            "operation", "not", "permitted", "supported", "system", "number",
                                            "disk", "name", "folder", "exec", "format", "invalid", "argument"};

// The words of the text that are the other language's.
std::set<std::string> foreignWords(const std::string& text, const std::set<std::string>& foreign)
{
    // Looks up each word that wordsOf splits from the text; an empty result means no foreign word
    // was found.
    std::set<std::string> found;
    for (const std::string& word : wordsOf(text))
        if (foreign.count(word))
            found.insert(word);
    return found;
}

// Every common cause of a failed write reads in the program's language, with
// what failed and on which file; nothing of the developers' English text
// ("error writing file", the C library's words) reaches a Spanish or a
// Portuguese user, whatever the process's own locale says.
TEST(StorageError, TheUserReadsEachCommonCauseInTheProgramLanguage)
{
    for (const Cause& cause : causes) {
        // The developers' detail "cannot write" is passed in here, but it must not appear in any
        // of the user texts compared below.
        const StorageError error(StorageError::Kind::writing, path, cause.number, "cannot write");
        // The system's English text for this cause, which no Spanish or Portuguese message may
        // contain.
        const std::string english = systemErrorText(cause.number);
        {
            ProgramLanguage spanish("es");
            // A Spanish process locale checks that the user text comes from the program's own
            // words and not from the locale. The locale stays set for the Portuguese and English
            // blocks too.
            std::setlocale(LC_ALL, "es_ES.UTF-8");
            const std::string text = error.userText();
            EXPECT_EQ(text, std::string("No se pudo escribir el archivo '") + path + "': " + cause.es + ".");
            // The ENOEXEC row says "error del sistema" on purpose, so the ban on the word "error",
            // with which what() begins, cannot apply to it.
            if (cause.number != ENOEXEC) {
                EXPECT_EQ(text.find("error"), std::string::npos) << text;
            }
            EXPECT_EQ(text.find(english), std::string::npos) << text;
            EXPECT_EQ(foreignWords(text, englishWords), std::set<std::string>{}) << text;
            // userErrorText must give this StorageError the same text as userText().
            EXPECT_EQ(userErrorText(error), text);
        }
        {
            ProgramLanguage portuguese("pt");
            const std::string text = error.userText();
            // Portuguese keeps the Spanish order: what failed, the quoted path, then the cause
            // after a colon.
            EXPECT_EQ(text, std::string("Não foi possível gravar o arquivo '") + path + "': " + cause.pt + ".");
            EXPECT_EQ(text.find(english), std::string::npos) << text;
        }
        {
            ProgramLanguage englishProgram("en");
            const std::string text = error.userText();
            // English puts the path before the verb, "The file '...' could not be written: ", and
            // then the cause.
            EXPECT_EQ(text, std::string("The file '") + path + "' could not be written: " + cause.en + ".");
            EXPECT_EQ(foreignWords(text, spanishWords), std::set<std::string>{}) << text;
        }
    }
}

// The trace and the tools keep the developers' English, the C library's
// text in the C locale whatever language the program speaks.
TEST(StorageError, TheTraceKeepsTheEnglishTextWhateverTheProgramLanguage)
{
    ProgramLanguage spanish("es");
    // Even with both the program and the process in Spanish, what() below stays in the developers'
    // English.
    std::setlocale(LC_ALL, "es_ES.UTF-8");
    const StorageError error(StorageError::Kind::writing, path, ENOSPC, "cannot write");
    // what() joins what failed and the quoted path, then the detail passed in, then the C
    // library's English text, each part after ": ".
    EXPECT_EQ(std::string(error.what()),
              std::string("error writing file '") + path + "': cannot write: No space left on device");
    // The accessors hand back the kind, path and number given to the constructor.
    EXPECT_EQ(error.kind(), StorageError::Kind::writing);
    EXPECT_EQ(error.path(), path);
    EXPECT_EQ(error.number(), ENOSPC);
}

// What failed is said for each kind; a cause the program has no words of
// its own for is told by its number in the program's language, and an error
// with no system cause names only what failed.
TEST(StorageError, EachKindIsNamedAndRareCausesKeepTheirNumber)
{
    // Only the Spanish wording of each kind is checked here.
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
        // The path holds "%s", so a path wrongly read as a format string would show. For opening,
        // the expected text is "No se pudo abrir el archivo '/a/100%s.ecg'", with the %s kept
        // exactly as written.
        expected.replace(expected.find("%s"), 2, "/a/100%s.ecg");
        // With a cause, its phrase follows after ": " and the sentence ends with a full stop.
        EXPECT_EQ(StorageError(k.kind, "/a/100%s.ecg", ENOSPC).userText(), expected + ": no queda espacio en el disco.");
        // Number 0 means there is no system cause: the sentence ends right after the quoted path,
        // and the detail text is not shown.
        EXPECT_EQ(StorageError(k.kind, "/a/100%s.ecg", 0, "not a regular file").userText(), expected + ".");
    }
    // ENOEXEC has no words of its own, so the user reads the generic phrase with its number, as
    // the table's ENOEXEC row does for writing.
    EXPECT_EQ(StorageError(StorageError::Kind::reading, "/a/b", ENOEXEC).userText(),
              "No se pudo leer el archivo '/a/b': error del sistema número " + std::to_string(ENOEXEC) + ".");
}

} // namespace

// A change refused whose put-back a second failure stopped: the cause read
// is the first failure's, what() says what stays after that cause, and the
// user reads in the program's language that nothing was saved and that the
// next open of the folder puts back what is left.
TEST(StorageError, ARefusalLeftForTheNextOpenSaysSo)
{
    // The two extra arguments are a note on what stays after the cause and a flag that the
    // put-back is left for the next open. The cause read is still EIO, even though the note tells
    // of a second failure.
    const StorageError error(StorageError::Kind::writing, path, EIO, "cannot replace the file",
                             "STUDIES could not be put back yet (No space left on device)", true);
    EXPECT_TRUE(error.putBackLater());
    // what() adds the note after "; ", following the C library's text for EIO, so a trace shows
    // both failures.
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
    // userText() gives the cause sentence and then a second sentence: no change was saved, and the
    // files are put back at the next open. The developers' note never reaches the user.
    for (const auto& language : languages) {
        ProgramLanguage program(language.language);
        EXPECT_EQ(error.userText(), language.text) << language.language;
    }
}
