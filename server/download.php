<?php
// Batch endpoint of the update server.
//
// The launcher POSTs one form field, "files": a bzip2-compressed list of payload names joined by ";".
// Each name is a manifest path (folders separated by backslashes) followed by ".bz2". The answer is
// those payloads back to back, in the order named, with nothing before, between or after them: the
// launcher finds each payload's end from the end of its bzip2 stream.
//
// The payload root is the folder of this script. Only existing regular .bz2 files below it are
// served, each at most once per request, and together at most MAX_BATCH_BYTES. The whole list is
// checked before the first byte is sent, so a refused request answers an HTTP error and no
// payload. Needs PHP's bz2 extension.

// Payload bytes one request may ask for: a tiny list must not keep a worker streaming for hours.
// The launcher's batches stay far below it (at most about 27 MiB).
const MAX_BATCH_BYTES = 67108864;  // 64 MiB

// The launcher closes a batch before it passes either of the last two bounds.
const MAX_FIELD_BYTES = 1048576;  // the compressed list as posted
const MAX_LIST_BYTES = 1048576;   // the list once decompressed
const MAX_NAMES = 65536;
const READ_PIECE = 65536;

function refuse(int $status, string $why): void
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    header('Cache-Control: no-store');
    echo $why, "\n";
    exit;
}

// Decompresses at most $limit + 1 bytes, so a small bomb cannot make us allocate without bound.
function bounded_bzdecompress(string $compressed, int $limit): string|false
{
    // bzread() decompresses only as much as it is asked for; it needs a file to read from.
    $path = tempnam(sys_get_temp_dir(), 'gatehouse-list-');
    if ($path === false) {
        return false;
    }
    try {
        if (file_put_contents($path, $compressed) !== strlen($compressed)) {
            return false;
        }
        $bz = @bzopen($path, 'r');
        if ($bz === false) {
            return false;
        }
        $out = '';
        while (strlen($out) <= $limit) {
            $piece = @bzread($bz, READ_PIECE);
            if ($piece === false || bzerrno($bz) !== 0) {
                bzclose($bz);
                return false;
            }
            if ($piece === '') {
                break;
            }
            $out .= $piece;
        }
        bzclose($bz);
        return $out;
    } finally {
        @unlink($path);
    }
}

// Whether $real, a path realpath() gave, lies below the folder $root, another one it gave. Both
// use the platform's separator: backslashes on a Windows host.
function is_below(string $real, string $root, string $separator = DIRECTORY_SEPARATOR): bool
{
    return str_starts_with($real, rtrim($root, $separator) . $separator);
}

// Maps one requested name to the payload file it names, or refuses the request.
function payload_path(string $root, string $name): string
{
    if ($name === '') {
        refuse(400, 'Empty name in the list');
    }
    if (preg_match('/[\x00-\x1F\x7F]/', $name)) {
        refuse(400, 'Control character in a name');
    }
    if (!str_ends_with($name, '.bz2')) {
        refuse(404, 'Not a payload: ' . $name);
    }
    if ($name[0] === '\\' || $name[0] === '/' || preg_match('/^[A-Za-z]:/', $name)) {
        refuse(400, 'Absolute name refused: ' . $name);
    }
    $parts = explode('\\', $name);
    foreach ($parts as $part) {
        // Also refuses "." and "..": a hidden component starts with a dot too.
        if ($part === '' || $part[0] === '.' || str_contains($part, '/') || str_contains($part, ':')) {
            refuse(400, 'Name refused: ' . $name);
        }
    }
    $real = realpath($root . '/' . implode('/', $parts));
    if ($real === false || !is_below($real, $root) || !str_ends_with($real, '.bz2')
        || !is_file($real) || !is_readable($real)) {
        refuse(404, 'Unknown payload: ' . $name);
    }
    return $real;
}

// Included for its functions alone (by the tests): nothing is answered.
if (defined('GATEHOUSE_FUNCTIONS_ONLY')) {
    return;
}

if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    header('Allow: POST');
    refuse(405, 'Only POST is answered here');
}
if (!function_exists('bzopen')) {
    refuse(500, 'The server lacks PHP\'s bz2 extension');
}
$field = $_POST['files'] ?? null;
if (!is_string($field) || $field === '') {
    refuse(400, 'Missing field "files"');
}
if (strlen($field) > MAX_FIELD_BYTES) {
    refuse(413, 'Name list too large');
}
$list = bounded_bzdecompress($field, MAX_LIST_BYTES);
if ($list === false || $list === '') {
    refuse(400, 'The field "files" is not a bzip2-compressed list');
}
if (strlen($list) > MAX_LIST_BYTES) {
    refuse(413, 'Name list too large');
}
$names = explode(';', $list);
if (count($names) > MAX_NAMES) {
    refuse(413, 'Too many names');
}
$root = realpath(__DIR__);
$paths = [];
$total = 0;
foreach ($names as $name) {
    $path = payload_path($root, $name);
    // Keyed by the real path, so two spellings of one payload count as the same.
    if (isset($paths[$path])) {
        refuse(400, 'Payload named twice: ' . $name);
    }
    $total += filesize($path);
    if ($total > MAX_BATCH_BYTES) {
        refuse(413, 'The payloads named add up to more than one request may ask for');
    }
    $paths[$path] = true;
}

// Everything checked: stream the payloads unbuffered, back to back.
set_time_limit(0);
while (ob_get_level() > 0) {
    ob_end_clean();
}
header('Content-Type: application/octet-stream');
header('Cache-Control: no-store');
foreach (array_keys($paths) as $path) {
    $in = fopen($path, 'rb');
    if ($in === false) {
        // Removed since it was checked: stop, so the client sees a short answer rather than a
        // later payload where this one belongs.
        exit;
    }
    fpassthru($in);
    fclose($in);
    flush();
}
