/*
 * Builds the two texts of a storage failure. The constructor composes an English what() from the
 * kind, the path, an optional step detail, the C-locale text of the error number and an optional
 * sequel. userText() assembles the user's sentence from catalogue messages, looked up in the
 * program's language at the time of the call. describeSystemError maps error numbers to the
 * program's own translated words, and systemErrorText gives the C library's English text.
 * userErrorText picks the user's text for any exception, using the virtual userText for storage
 * errors.
 */
#include "platform/StorageError.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>

#include "platform/MessageCatalogue.h"

namespace {

// Every user-facing message is looked up in the catalogue's "default" domain; the Spanish literals
// passed here are what is looked up.
std::string translated(const char* text)
{
    return MessageCatalogue::instance().translate("default", text);
}

// The developers' words for what was being done.
const char* englishKind(StorageError::Kind kind)
{
    // The return after the switch covers a value outside the enumerators, such as one cast from an
    // integer.
    switch (kind) {
    case StorageError::Kind::opening:
        return "error opening file";
    case StorageError::Kind::creating:
        return "error creating file";
    case StorageError::Kind::reading:
        return "error reading file";
    case StorageError::Kind::writing:
        return "error writing file";
    case StorageError::Kind::movingAside:
        return "error moving";
    case StorageError::Kind::copying:
        return "error copying";
    case StorageError::Kind::locking:
        return "error locking";
    case StorageError::Kind::openingFolder:
        return "error opening folder";
    case StorageError::Kind::creatingFolder:
        return "error creating folder";
    }
    return "error using file";
}

// The user's words for it, a message of the catalogue with the file's "%s".
const char* userKind(StorageError::Kind kind)
{
    // Each message holds exactly one "%s", where userText puts the path after translation.
    switch (kind) {
    case StorageError::Kind::opening:
        return "No se pudo abrir el archivo '%s'";
    case StorageError::Kind::creating:
        return "No se pudo crear el archivo '%s'";
    case StorageError::Kind::reading:
        return "No se pudo leer el archivo '%s'";
    case StorageError::Kind::writing:
        return "No se pudo escribir el archivo '%s'";
    case StorageError::Kind::movingAside:
        return "No se pudo apartar el archivo dañado '%s'";
    case StorageError::Kind::copying:
        return "No se pudo copiar el archivo '%s'";
    case StorageError::Kind::locking:
        return "No se pudo reservar '%s' para este programa";
    case StorageError::Kind::openingFolder:
        return "No se pudo abrir la carpeta '%s'";
    case StorageError::Kind::creatingFolder:
        return "No se pudo crear la carpeta '%s'";
    }
    return "No se pudo usar el archivo '%s'";
}

// The text with its mark ("%s", "%d") replaced by the value (a file's name
// may hold any character, a '%' too).
std::string filledIn(const std::string& text, const std::string& mark, const std::string& value)
{
    // Only the first mark is replaced, and the value is inserted after translation, so a '%' in
    // the path is never read as another mark. A text without the mark comes back unchanged,
    // without the value.
    const std::size_t at = text.find(mark);
    return at == std::string::npos ? text : text.substr(0, at) + value + text.substr(at + mark.size());
}

std::string englishText(StorageError::Kind kind, const std::string& path, int number, const std::string& detail,
                        const std::string& sequel)
{
    // Moving aside reads "error moving '<path>' aside"; the other kinds put the path after their
    // phrase. Example: writing, "/d/f", ENOSPC, detail "fsync" and no sequel give "error writing
    // file '/d/f': fsync: No space left on device".
    std::string text = kind == StorageError::Kind::movingAside ? "error moving '" + path + "' aside"
                                                               : std::string(englishKind(kind)) + " '" + path + "'";
    if (!detail.empty())
        text += ": " + detail;
    // Zero adds no system text; notRegularFile adds "not a regular file" through systemErrorText.
    if (number != 0)
        text += ": " + systemErrorText(number);
    if (!sequel.empty())
        text += "; " + sequel;
    return text;
}

} // namespace

// what() is composed once here. The parts are kept so that userText can build the user's words
// later, in the language active at that call.
StorageError::StorageError(Kind kind, const std::string& path, int number, const std::string& detail,
                           const std::string& sequel, bool putBackLater)
    : TextError(englishText(kind, path, number, detail, sequel)), what_(kind), path_(path), number_(number),
      putBackLater_(putBackLater)
{
}

std::string StorageError::userText() const
{
    const std::string failed = filledIn(translated(userKind(what_)), "%s", path_);
    // The detail and the sequel are developer text and never reach the user. With number 0 the
    // sentence ends right after the path.
    const std::string text = number_ == 0 ? failed + "." : failed + ": " + describeSystemError(number_) + ".";
    if (!putBackLater_)
        return text;
    // The put-back note is a second catalogue sentence, appended only when putBackLater was given.
    return text + " " +
           translated("No se guardó ningún cambio: los archivos que no se pudieron devolver todavía se devuelven "
                      "la próxima vez que se abra la carpeta.");
}

std::string systemErrorText(int number)
{
    // The C locale's texts, never the process's language: the trace and the
    // tools keep one wording whatever language the program speaks.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // This check comes before the C library call, which has no text for this negative number of
    // the program's own.
    if (number == StorageError::notRegularFile)
        return "not a regular file";
    // strerror_l may change errno, so errno is restored; a caller reading errno after building a
    // message still sees its own value.
    const int saved = errno;
    std::string text = c ? ::strerror_l(number, c) : "Unknown error";
    errno = saved;
    return text;
}

std::string describeSystemError(int number)
{
    // Several numbers share one wording where they mean the same to the user, such as EMFILE and
    // ENFILE or the network failures.
    switch (number) {
    case ENOSPC:
        return translated("no queda espacio en el disco");
    case EDQUOT:
        return translated("se agotó el espacio en disco asignado al usuario");
    case EFBIG:
        return translated("el archivo superó el tamaño máximo permitido");
    case EACCES:
        return translated("no tiene permiso para usarlo");
    case EPERM:
        return translated("la operación no está permitida");
    case EROFS:
        return translated("el disco es de solo lectura");
    case EIO:
        return translated("el disco no pudo leer o escribir los datos");
    case EBUSY:
    case ETXTBSY:
        return translated("otro programa lo está usando");
    case ENOENT:
        return translated("no existe");
    case EEXIST:
        return translated("ya existe");
    case ENOTDIR:
        return translated("una parte de la ruta no es una carpeta");
    case EISDIR:
        return translated("es una carpeta");
    case ELOOP:
        return translated("es un enlace simbólico, que no se sigue");
    case EMLINK:
        return translated("tiene demasiados enlaces");
    case ENAMETOOLONG:
        return translated("el nombre es demasiado largo");
    case ENOTTY:
        return translated("no es un puerto serie ni una terminal");
    case ENXIO:
        return translated("el dispositivo no existe o no está conectado");
    case ENODEV:
        return translated("el dispositivo no está disponible");
    case ENOSYS:
    case EOPNOTSUPP:
        return translated("el sistema de archivos no admite esta operación");
    case EINVAL:
        return translated("la operación o el nombre no son válidos en este disco");
    case EILSEQ:
        return translated("el nombre tiene caracteres que el disco no admite");
    case ENOMEM:
        return translated("no hay memoria suficiente");
    case EAGAIN:
        return translated("no está disponible por el momento");
    case EINTR:
        return translated("la operación se interrumpió");
    case ETIMEDOUT:
        return translated("se agotó el tiempo de espera");
    case ENOTEMPTY:
        return translated("la carpeta no está vacía");
    case EXDEV:
        return translated("está en otro disco");
    case EBADF:
        return translated("el archivo no está abierto para esta operación");
    case EMFILE:
    case ENFILE:
        return translated("hay demasiados archivos abiertos");
    case EOVERFLOW:
        return translated("el archivo es demasiado grande para esta operación");
    case ENOLCK:
        return translated("el disco no admite reservar archivos");
    case EUCLEAN:
        return translated("el sistema de archivos del disco está dañado");
    case ENOMEDIUM:
        return translated("no hay ningún disco en la unidad");
    case ENOTCONN:
    case ESHUTDOWN:
        return translated("el disco o la carpeta de red se desconectó");
    case ESTALE:
        return translated("el archivo de red ya no es válido (se cambió en otro equipo)");
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ECONNREFUSED:
    case ECONNRESET:
        return translated("no se puede llegar al equipo de la red");
    // This is the program's own cause, set beside the system numbers in the same switch.
    case StorageError::notRegularFile:
        return translated("no es un archivo común (es un enlace, una carpeta u otro tipo de archivo)");
    default: {
        // A cause the program has no words for is told by its number alone:
        // the C library's texts are English whatever the program speaks (the
        // trace keeps them).
        return filledIn(translated("error del sistema número %d"), "%d", std::to_string(number));
    }
    }
}

std::string userErrorText(const std::exception& error)
{
    // dynamic_cast also matches subclasses, whose overriding userText then answers. Any other
    // exception gives its what() unchanged.
    if (const auto* storage = dynamic_cast<const StorageError*>(&error))
        return storage->userText();
    return error.what();
}
