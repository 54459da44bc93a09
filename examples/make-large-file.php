<?php
// Writes SIZE deterministic, incompressible bytes to PATH: SHA-256 of SEED and a counter, block
// after block. Usage: php make-large-file.php PATH SIZE SEED
if ($argc !== 4) {
    fwrite(STDERR, "usage: php make-large-file.php PATH SIZE SEED\n");
    exit(2);
}
[$_, $path, $size, $seed] = $argv;
$size = (int)$size;
$out = fopen($path . '.tmp', 'wb');
if ($out === false) exit(1);
$chunk = '';
for ($i = 0, $written = 0; $written < $size; $i++) {
    $chunk .= hash('sha256', $seed . ':' . $i, true);
    if (strlen($chunk) >= 65536 || $written + strlen($chunk) >= $size) {
        $chunk = substr($chunk, 0, $size - $written);
        fwrite($out, $chunk);
        $written += strlen($chunk);
        $chunk = '';
    }
}
fclose($out);
rename($path . '.tmp', $path);
