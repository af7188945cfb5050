import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['web/dist/**', 'web/dist-runtime/**', 'build*/**', 'node_modules/**', 'test-output/**'] },
  ...tseslint.configs.recommended,
  {
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    // The engine is a plain simulation: it reaches no page code, shell or platform layer.
    files: ['web/src/engine/**/*.ts'],
    rules: {
      'no-restricted-imports': ['error', {
        patterns: [
          { group: ['**/pages/**', '**/platform/**', '**/shell/**'],
            message: 'The engine must not import page, platform or shell code.' },
        ],
      }],
      'no-restricted-globals': ['error', 'localStorage', 'sessionStorage', 'document'],
    },
  },
);
