// Reads fetch output the way Node programs do and prints what was read as JSON.
//   node read_node.js dotenv FILE       dotenv's parse of the file
//   node read_node.js yaml FILE         the yaml package's parse of the file
//   node read_node.js dotenv-each FILE  FILE holds a JSON list of texts; prints the list of their parses
// The packages come from NODE_PATH (the folder scripts/bootstrap installs them into).
'use strict'
const fs = require('fs')
const dotenv = require('dotenv')
const YAML = require('yaml')

const [mode, file] = process.argv.slice(2)
const read = {
  dotenv: () => dotenv.parse(fs.readFileSync(file)),
  yaml: () => YAML.parse(fs.readFileSync(file, 'utf8')),
  'dotenv-each': () => JSON.parse(fs.readFileSync(file, 'utf8')).map((text) => dotenv.parse(Buffer.from(text)))
}[mode]
if (!read) throw new Error(`unknown mode ${mode}`)
process.stdout.write(JSON.stringify(read()))
